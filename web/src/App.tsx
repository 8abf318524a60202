import { useCallback, useEffect, useState } from 'react'
import { errorMessage, getCameras, startRecording, stopRecording } from './api'
import { CameraCard } from './components/CameraCard'
import { EmptyState } from './components/EmptyState'
import { ErrorBanner } from './components/ErrorBanner'
import { Footer } from './components/Footer'
import { Header } from './components/Header'
import { HistoryDialog } from './components/HistoryDialog'
import { dispatchMessage } from './dispatcher'
import { useEventStream } from './eventStream'
import { pageColumn } from './palette'
import { useCameraStore } from './store'

type Command = (id: string) => Promise<unknown>

export default function App({ streamEndpoint }: { streamEndpoint?: string }) {
  const { cameras, list, ids, onlineCount, recordingCount, actions } = useCameraStore()
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [history, setHistory] = useState<{ id: string; name: string } | null>(null)

  const connection = useEventStream(
    (data, setConnection) => dispatchMessage(data, { ...actions, setConnection }),
    streamEndpoint,
  )

  useEffect(() => {
    let current = true
    getCameras()
      .then((list) => {
        if (current && Array.isArray(list)) actions.setCameras(list)
      })
      // Without the list the page waits for cameras to arrive through the stream.
      .catch(() => {})
    return () => {
      current = false
    }
  }, [actions])

  const runOne = async (command: Command, id: string) => {
    setBusy(true)
    setError(null)
    try {
      await command(id)
    } catch (err) {
      setError(errorMessage(err) || 'Command failed')
    } finally {
      setBusy(false)
    }
  }

  // Sent to every camera at once, offline ones included; failures are not reported.
  const runAll = async (command: Command) => {
    setBusy(true)
    setError(null)
    try {
      await Promise.all(ids.map((id) => command(id)))
    } catch {
      // the first failure ends the wait
    } finally {
      setBusy(false)
    }
  }

  const closeHistory = useCallback(() => setHistory(null), [])

  return (
    <div className="flex min-h-screen flex-col">
      <Header
        connection={connection}
        cameraCount={list.length}
        onlineCount={onlineCount}
        recordingCount={recordingCount}
        commandsDisabled={busy || list.length === 0}
        onStartAll={() => void runAll(startRecording)}
        onStopAll={() => void runAll(stopRecording)}
      />
      {error && <ErrorBanner message={error} />}
      <main className={`${pageColumn} flex-1 py-6`}>
        {list.length === 0 ? (
          <EmptyState />
        ) : (
          <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4">
            {list.map((camera) => (
              <CameraCard
                key={camera.camera_id}
                camera={camera}
                disabled={busy}
                onStart={() => void runOne(startRecording, camera.camera_id)}
                onStop={() => void runOne(stopRecording, camera.camera_id)}
                onViewHistory={() =>
                  setHistory({
                    id: camera.camera_id,
                    name: cameras.get(camera.camera_id)?.friendly_name ?? camera.camera_id,
                  })
                }
              />
            ))}
          </div>
        )}
      </main>
      {history && (
        <HistoryDialog
          key={history.id}
          cameraId={history.id}
          cameraName={history.name}
          onClose={closeHistory}
        />
      )}
      <Footer />
    </div>
  )
}
