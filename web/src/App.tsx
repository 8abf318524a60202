import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { getCameras, getHubState, startRecording, stopRecording } from './api'
import { forgetKey, saveKey, useAuth } from './auth'
import { ApiKeyForm } from './components/ApiKeyForm'
import { CameraCard, CameraRow, type CameraViewProps } from './components/CameraCard'
import { ConfirmDialog } from './components/ConfirmDialog'
import { EmptyState } from './components/EmptyState'
import { ErrorBanner } from './components/ErrorBanner'
import { Footer } from './components/Footer'
import { Header } from './components/Header'
import { HistoryDialog } from './components/HistoryDialog'
import { Toolbar } from './components/Toolbar'
import { dispatchMessage } from './dispatcher'
import { useEventStream } from './eventStream'
import {
  bulkSummary,
  cameraLabels,
  commandFailure,
  failureCause,
  hasRecovered,
  type Notice,
  type Outcome,
} from './notices'
import { pageColumn } from './palette'
import { publishCameraStatus } from './statusFeed'
import { createCameraStore, useCameraStore, type CameraMap } from './store'
import type { CameraStatus, CommandWord, MqttState } from './types'
import {
  cameraChanges,
  filterCameras,
  initialSort,
  initialView,
  keepSort,
  keepView,
  sortCameras,
  type SortOrder,
  type ViewMode,
} from './view'

const commands: Record<CommandWord, (id: string) => Promise<unknown>> = {
  start: startRecording,
  stop: stopRecording,
}

/** How long a report that everything went well stays up (ms). */
const SUCCESS_NOTICE_MS = 10_000

export default function App({ streamEndpoint }: { streamEndpoint?: string }) {
  const [store] = useState(createCameraStore)
  const { cameras, list, ids, onlineCount, recordingCount, actions } = useCameraStore(store)
  const auth = useAuth()
  const [mqtt, setMqtt] = useState<MqttState | null>(null)
  // Cameras whose own command is running, and the bulk command that is running.
  const [waiting, setWaiting] = useState<ReadonlySet<string>>(() => new Set())
  const [bulk, setBulk] = useState<{ word: CommandWord; ids: ReadonlySet<string>; scope: 'all' | 'selected' } | null>(null)
  const [notices, setNotices] = useState<Notice[]>([])
  const [confirmStopAll, setConfirmStopAll] = useState(false)
  const [history, setHistory] = useState<string | null>(null)
  const [query, setQuery] = useState('')
  const [sort, setSort] = useState<SortOrder>(initialSort)
  const [view, setView] = useState<ViewMode>(initialView)
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set())
  // When the page saw each camera start recording (ms).
  const [recordingSince, setRecordingSince] = useState<ReadonlyMap<string, number>>(() => new Map())
  const [announcement, setAnnouncement] = useState('')
  const search = useRef<HTMLInputElement>(null)

  const connection = useEventStream(
    (data, setConnection) =>
      dispatchMessage(data, { ...actions, setConnection, setMqtt, statusReport: publishCameraStatus }),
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

  // Notices whose reported state has recovered go by themselves. Most camera changes find
  // no failure notice up, and then the page is not asked to draw again.
  const noticesNow = useRef(notices)
  noticesNow.current = notices
  useEffect(() => {
    if (!noticesNow.current.some((n) => n.tone === 'danger')) return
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

  // Going offline, coming back and recording changes are said in the live region, and
  // the page notes when each recording began.
  const seen = useRef<CameraMap>(cameras)
  useEffect(() => {
    const before = seen.current
    seen.current = cameras
    const changes = cameraChanges(before, cameras, (id) => labels.get(id) ?? id)
    if (changes.length === 0) return
    setAnnouncement(changes.map((c) => c.text).join('. '))
    setRecordingSince((since) => {
      const next = new Map(since)
      for (const [id, camera] of cameras) {
        if (camera.recording !== true) next.delete(id)
        else if (before.get(id)?.recording === false && !next.has(id)) next.set(id, Date.now())
      }
      return next
    })
  }, [cameras, labels])
  const wanted = (word: CommandWord, id: string) => ({ id, recording: word === 'start' })

  const runOne = async (word: CommandWord, id: string) => {
    setWaiting((w) => new Set(w).add(id))
    dismiss(id)
    try {
      await commands[word](id)
    } catch (err) {
      post({
        key: id,
        tone: 'danger',
        text: commandFailure(word, nameOf(id), err),
        recovery: { ...failureCause(err, mqtt?.connected ?? null), wanted: [wanted(word, id)] },
      })
    } finally {
      setWaiting((w) => {
        const next = new Set(w)
        next.delete(id)
        return next
      })
    }
  }

  // Sent to every camera on the page (or the selected ones) at once, offline ones included;
  // the answer of each is reported when all are in.
  const runMany = async (word: CommandWord, scope: 'all' | 'selected') => {
    const targets = scope === 'all' ? [...ids] : ids.filter((id) => selected.has(id))
    if (targets.length === 0) return
    setBulk({ word, ids: new Set(targets), scope })
    dismiss('all')
    const results = await Promise.allSettled(targets.map((id) => commands[word](id)))
    const outcomes: Outcome[] = results.map((r, i) => ({
      id: targets[i],
      name: nameOf(targets[i]),
      error: r.status === 'rejected' ? (r.reason ?? new Error('')) : undefined,
    }))
    const failed = outcomes.filter((o) => o.error !== undefined)
    post({
      key: 'all',
      tone: failed.length ? 'danger' : 'success',
      text: bulkSummary(word, outcomes, scope),
      recovery: {
        ...(failed.length ? failureCause(failed[0].error, mqtt?.connected ?? null) : {}),
        wanted: failed.map((o) => wanted(word, o.id)),
      },
    })
    setBulk(null)
  }

  const shown = useMemo(() => sortCameras(filterCameras(list, query), sort), [list, query, sort])
  const selectedIds = useMemo(() => ids.filter((id) => selected.has(id)), [ids, selected])
  const allShownSelected = shown.length > 0 && shown.every((c) => selected.has(c.camera_id))

  // The same functions on every render, so that a card whose camera did not change, the
  // header and the toolbar are not drawn again for a report; they reach the latest state
  // through a ref.
  const latest = useRef({ runOne, runMany, shown, allShownSelected })
  latest.current = { runOne, runMany, shown, allShownSelected }
  const onCommand = useCallback((word: CommandWord, id: string) => void latest.current.runOne(word, id), [])
  const onStartAll = useCallback(() => void latest.current.runMany('start', 'all'), [])
  const onStopAll = useCallback(() => setConfirmStopAll(true), [])
  const onStartSelected = useCallback(() => void latest.current.runMany('start', 'selected'), [])
  const onStopSelected = useCallback(() => void latest.current.runMany('stop', 'selected'), [])
  const onSort = useCallback((order: SortOrder) => {
    setSort(order)
    keepSort(order)
  }, [])
  const onView = useCallback((mode: ViewMode) => {
    setView(mode)
    keepView(mode)
  }, [])
  const onSelectShown = useCallback(() => {
    const { shown, allShownSelected } = latest.current
    setSelected((all) => {
      const next = new Set(all)
      for (const c of shown) {
        if (allShownSelected) next.delete(c.camera_id)
        else next.add(c.camera_id)
      }
      return next
    })
  }, [])
  const onClearSelection = useCallback(() => setSelected(new Set()), [])
  const onViewHistory = useCallback((id: string) => setHistory(id), [])
  const onSelect = useCallback(
    (id: string, on: boolean) =>
      setSelected((all) => {
        if (all.has(id) === on) return all
        const next = new Set(all)
        if (on) next.add(id)
        else next.delete(id)
        return next
      }),
    [],
  )

  // "/" goes to the search box from anywhere but a text field or a dialog.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey) return
      const target = event.target as HTMLElement | null
      if (target?.closest('input, textarea, select, [contenteditable="true"], [role="dialog"], [role="alertdialog"]')) return
      if (!search.current) return
      event.preventDefault()
      search.current.focus()
      search.current.select()
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [])

  const closeHistory = useCallback(() => setHistory(null), [])
  const cancelStopAll = useCallback(() => setConfirmStopAll(false), [])

  const needKey = auth.status !== 'open'
  const stale = connection !== 'connected'
  const brokerDown = mqtt?.connected === false
  // What a card and a list row are drawn from; the callbacks keep their identity, so a memoised
  // item is drawn again only when its own values change.
  const itemProps = (camera: CameraStatus): CameraViewProps => ({
    camera,
    stale,
    brokerDown,
    waiting: waiting.has(camera.camera_id),
    disabled: bulk?.ids.has(camera.camera_id) ?? false,
    selected: selected.has(camera.camera_id),
    recordingSince: recordingSince.get(camera.camera_id),
    onCommand,
    onViewHistory,
    onSelect,
    lastSeenFeed: store,
  })

  return (
    <div className="flex min-h-screen flex-col">
      <Header
        connection={connection}
        mqtt={mqtt}
        cameraCount={list.length}
        onlineCount={onlineCount}
        recordingCount={recordingCount}
        commandsDisabled={bulk !== null || list.length === 0 || needKey}
        waiting={bulk?.scope === 'all' ? bulk.word : null}
        onStartAll={onStartAll}
        onStopAll={onStopAll}
        onForgetKey={auth.key !== null ? forgetKey : undefined}
      />
      <ErrorBanner messages={notices} onDismiss={dismiss} />
      <div className="sr-only" aria-live="polite" data-testid="announcer">
        {announcement}
      </div>
      <main className={`${pageColumn} flex-1 py-4 sm:py-6`}>
        {needKey ? (
          <ApiKeyForm
            rejected={auth.status === 'rejected'}
            checking={auth.status === 'checking'}
            onSubmit={saveKey}
          />
        ) : list.length === 0 ? (
          <EmptyState />
        ) : (
          <>
            <Toolbar
              ref={search}
              query={query}
              onQuery={setQuery}
              sort={sort}
              onSort={onSort}
              view={view}
              onView={onView}
              shown={shown.length}
              total={list.length}
              selectedCount={selectedIds.length}
              allShownSelected={allShownSelected}
              onSelectShown={onSelectShown}
              onClearSelection={onClearSelection}
              onStartSelected={onStartSelected}
              onStopSelected={onStopSelected}
              busy={bulk !== null || needKey}
              waiting={bulk?.scope === 'selected' ? bulk.word : null}
            />
            {shown.length === 0 ? (
              <p className="py-10 text-center text-sm text-dark-300">No camera matches “{query}”.</p>
            ) : view === 'list' ? (
              <ul className="overflow-hidden rounded-xl border border-dark-600" aria-label="Cameras">
                {shown.map((camera) => (
                  <CameraRow key={camera.camera_id} {...itemProps(camera)} />
                ))}
              </ul>
            ) : (
              <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4">
                {shown.map((camera) => (
                  <CameraCard key={camera.camera_id} {...itemProps(camera)} />
                ))}
              </div>
            )}
          </>
        )}
      </main>
      {history && (
        <HistoryDialog
          key={history}
          cameraId={history}
          cameraName={cameras.get(history)?.friendly_name ?? history}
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
            void runMany('stop', 'all')
          }}
          onCancel={cancelStopAll}
        />
      )}
      <Footer />
    </div>
  )
}
