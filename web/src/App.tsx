import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { getCameras, getHubState, startRecording, stopRecording } from './api'
import { forgetKey, saveKey, useAuth } from './auth'
import { ApiKeyForm } from './components/ApiKeyForm'
import { CameraCard } from './components/CameraCard'
import { ConfirmDialog } from './components/ConfirmDialog'
import { EmptyState } from './components/EmptyState'
import { ErrorBanner } from './components/ErrorBanner'
import { Footer } from './components/Footer'
import { Header } from './components/Header'
import { HistoryDialog } from './components/HistoryDialog'
import { dispatchMessage } from './dispatcher'
import { useEventStream } from './eventStream'
import {
  bulkSummary,
  cameraLabels,
  commandFailure,
  failureCause,
  hasRecovered,
  type Action,
  type Notice,
  type Outcome,
} from './notices'
import { pageColumn } from './palette'
import { useCameraStore } from './store'
import type { MqttState } from './types'
import { useNow } from './useNow'

const commands: Record<Action, (id: string) => Promise<unknown>> = {
  start: startRecording,
  stop: stopRecording,
}

/** How long a report that everything went well stays up (ms). */
const SUCCESS_NOTICE_MS = 10_000

export default function App({ streamEndpoint }: { streamEndpoint?: string }) {
  const { cameras, list, ids, onlineCount, recordingCount, actions } = useCameraStore()
  const auth = useAuth()
  const [mqtt, setMqtt] = useState<MqttState | null>(null)
  // Cameras whose own command is running, and the bulk command that is running.
  const [waiting, setWaiting] = useState<ReadonlySet<string>>(() => new Set())
  const [bulk, setBulk] = useState<{ action: Action; ids: ReadonlySet<string> } | null>(null)
  const [notices, setNotices] = useState<Notice[]>([])
  const [confirmStopAll, setConfirmStopAll] = useState(false)
  const [history, setHistory] = useState<{ id: string; name: string } | null>(null)
  const now = useNow()

  const connection = useEventStream(
    (data, setConnection) => dispatchMessage(data, { ...actions, setConnection, setMqtt }),
    streamEndpoint,
    auth.key,
  )

  // The camera list and the hub's own state: at start, with a new key, and after the
  // stream comes back (events sent meanwhile are lost).
  const load = useCallback(() => {
    let current = true
    getCameras()
      .then((list) => {
        if (current && Array.isArray(list)) actions.setCameras(list)
      })
      // Without the list the page waits for cameras to arrive through the stream.
      .catch(() => {})
    getHubState()
      .then((hub) => {
        if (!current || hub === null) return
        actions.applyHub(hub)
        if (hub.mqtt && typeof hub.mqtt.connected === 'boolean') setMqtt(hub.mqtt)
      })
      .catch(() => {})
    return () => {
      current = false
    }
  }, [actions])

  useEffect(() => load(), [load, auth.key])

  const everConnected = useRef(false)
  useEffect(() => {
    if (connection !== 'connected') return
    if (!everConnected.current) {
      everConnected.current = true
      return
    }
    return load()
  }, [connection, load])

  // Notices whose reported state has recovered go by themselves.
  useEffect(() => {
    const page = { cameras, mqttConnected: mqtt?.connected ?? null, stream: connection }
    setNotices((all) => {
      const kept = all.filter((n) => n.tone !== 'danger' || !hasRecovered(n.recovery, page))
      return kept.length === all.length ? all : kept
    })
  }, [cameras, mqtt, connection])

  const post = (notice: Notice) => {
    setNotices((all) => [...all.filter((n) => n.key !== notice.key), notice])
    if (notice.tone === 'success') {
      setTimeout(() => setNotices((all) => all.filter((n) => n !== notice)), SUCCESS_NOTICE_MS)
    }
  }
  const dismiss = useCallback((key: string) => setNotices((all) => all.filter((n) => n.key !== key)), [])

  const labels = useMemo(() => cameraLabels(cameras.values()), [cameras])
  const nameOf = (id: string) => labels.get(id) ?? id
  const wanted = (action: Action, id: string) => ({ id, recording: action === 'start' })

  const runOne = async (action: Action, id: string) => {
    setWaiting((w) => new Set(w).add(id))
    dismiss(id)
    try {
      await commands[action](id)
    } catch (err) {
      post({
        key: id,
        tone: 'danger',
        text: commandFailure(action, nameOf(id), err),
        recovery: { ...failureCause(err, mqtt?.connected ?? null), wanted: [wanted(action, id)] },
      })
    } finally {
      setWaiting((w) => {
        const next = new Set(w)
        next.delete(id)
        return next
      })
    }
  }

  // Sent to every camera on the page at once, offline ones included; the answer of each
  // is reported when all are in.
  const runAll = async (action: Action) => {
    const targets = [...ids]
    setBulk({ action, ids: new Set(targets) })
    dismiss('all')
    const results = await Promise.allSettled(targets.map((id) => commands[action](id)))
    const outcomes: Outcome[] = results.map((r, i) => ({
      id: targets[i],
      name: nameOf(targets[i]),
      error: r.status === 'rejected' ? (r.reason ?? new Error('')) : undefined,
    }))
    const failed = outcomes.filter((o) => o.error !== undefined)
    post({
      key: 'all',
      tone: failed.length ? 'danger' : 'success',
      text: bulkSummary(action, outcomes),
      recovery: {
        ...(failed.length ? failureCause(failed[0].error, mqtt?.connected ?? null) : {}),
        wanted: failed.map((o) => wanted(action, o.id)),
      },
    })
    setBulk(null)
  }

  const closeHistory = useCallback(() => setHistory(null), [])
  const cancelStopAll = useCallback(() => setConfirmStopAll(false), [])

  const needKey = auth.status !== 'open'
  const stale = connection !== 'connected'
  const brokerDown = mqtt?.connected === false

  return (
    <div className="flex min-h-screen flex-col">
      <Header
        connection={connection}
        mqtt={mqtt}
        cameraCount={list.length}
        onlineCount={onlineCount}
        recordingCount={recordingCount}
        commandsDisabled={bulk !== null || list.length === 0 || needKey}
        waiting={bulk?.action ?? null}
        onStartAll={() => void runAll('start')}
        onStopAll={() => setConfirmStopAll(true)}
        onForgetKey={auth.key !== null ? forgetKey : undefined}
      />
      <ErrorBanner messages={notices} onDismiss={dismiss} />
      <main className={`${pageColumn} flex-1 py-6`}>
        {needKey ? (
          <ApiKeyForm
            rejected={auth.status === 'rejected'}
            checking={auth.status === 'checking'}
            onSubmit={saveKey}
          />
        ) : list.length === 0 ? (
          <EmptyState />
        ) : (
          <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4">
            {list.map((camera) => (
              <CameraCard
                key={camera.camera_id}
                camera={camera}
                now={now}
                stale={stale}
                brokerDown={brokerDown}
                waiting={waiting.has(camera.camera_id)}
                disabled={bulk?.ids.has(camera.camera_id) ?? false}
                onStart={() => void runOne('start', camera.camera_id)}
                onStop={() => void runOne('stop', camera.camera_id)}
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
      {confirmStopAll && (
        <ConfirmDialog
          title="Stop all recordings?"
          message={`Every camera on this page (${list.length}) is told to stop recording.`}
          confirmLabel="Stop all"
          onConfirm={() => {
            setConfirmStopAll(false)
            void runAll('stop')
          }}
          onCancel={cancelStopAll}
        />
      )}
      <Footer />
    </div>
  )
}
