import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { alertCount, createAlertStore, newestFirst, toAlert, useAlerts, worstByCamera, type AlertEvent } from './alerts'
import { notifyAlert } from './alertNotify'
import {
  ackAlert,
  ApiError,
  getActiveAlerts,
  getCameras,
  getHubState,
  getTakes,
  removeCamera,
  startRecording,
  stopRecording,
  type CameraRecord,
} from './api'
import { forgetKey, saveKey, useAuth } from './auth'
import {
  afterFailure,
  bulkSummary,
  bulkTitle,
  replaceCommand,
  sentByPage,
  verdictOf,
  withCommand,
  withHubCommands,
  withTakeCommands,
  type CommandMap,
  type TrackedCommand,
  type Verdict,
} from './commands'
import { AlertsPanel } from './components/AlertsPanel'
import { ApiKeyForm } from './components/ApiKeyForm'
import { CameraCard, CameraRow, type CameraViewProps } from './components/CameraCard'
import { CameraCollection } from './components/CameraCollection'
import { CameraDialog } from './components/CameraDialog'
import { ConfirmDialog } from './components/ConfirmDialog'
import { EmptyState } from './components/EmptyState'
import { ErrorBanner } from './components/ErrorBanner'
import { Footer } from './components/Footer'
import { BROKER_DOWN_REASON, Header } from './components/Header'
import { HistoryDialog } from './components/HistoryDialog'
import { TakeBar } from './components/TakeBar'
import { TakesView } from './components/TakesView'
import { Toolbar } from './components/Toolbar'
import { ViewNav } from './components/ViewNav'
import { dispatchMessage } from './dispatcher'
import { useEventStream } from './eventStream'
import { cameraLabels, commandFailure, failureCause, failureText, hasRecovered, type Notice } from './notices'
import { pageColumn } from './palette'
import { navigate, useRoute } from './route'
import { publishCameraStatus } from './statusFeed'
import { createCameraStore, useCameraStore, type CameraMap } from './store'
import { isActive, isTake, laterTake, stoppedOnItsOwn, withTakeCamera } from './takes'
import type { Alert, CameraStatus, CommandWord, MqttState, Take, TakeCamera } from './types'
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

/**
 * How long Start All or Stop All waits for the cameras at most (ms) before it reports
 * those it has heard nothing of. The hub settles each command within its own limit
 * (commands.confirm_within, 15 s by default); this only ends a wait whose answer was lost.
 */
export const BULK_WAIT_MS = 60_000

/** A bulk command whose requests have been answered, waiting for the cameras to confirm. */
interface BulkWait {
  word: CommandWord
  scope: 'all' | 'selected'
  targets: string[]
  /** What the page put in place for each camera when it sent the command. */
  placed: ReadonlyMap<string, TrackedCommand>
  /** The failed requests, by camera. */
  errors: ReadonlyMap<string, unknown>
  expired: boolean
}

export default function App({ streamEndpoint }: { streamEndpoint?: string }) {
  const [store] = useState(createCameraStore)
  const { cameras, list, ids, onlineCount, recordingCount, actions } = useCameraStore(store)
  const auth = useAuth()
  const [alertStore] = useState(createAlertStore)
  const alerts = useAlerts(alertStore)
  const [alertsOpen, setAlertsOpen] = useState(false)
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
  const route = useRoute()
  // Each camera's last command, and the newest take the page knows of.
  const [commandMap, setCommandMap] = useState<CommandMap>(() => new Map())
  const commandsNow = useRef(commandMap)
  commandsNow.current = commandMap
  const [take, setTake] = useState<Take | null>(null)
  const [bulkWait, setBulkWait] = useState<BulkWait | null>(null)
  const [editing, setEditing] = useState<string | null>(null)
  const [removing, setRemoving] = useState<string | null>(null)
  // A camera to bring into view once it is drawn.
  const [reveal, setReveal] = useState<string | null>(null)

  const takeArrived = useCallback((next: Take) => {
    setTake((current) => laterTake(current, next))
    setCommandMap((map) => withTakeCommands(map, next))
  }, [])
  const takeCameraChanged = useCallback((takeId: number, camera: TakeCamera) => {
    setTake((current) => (current ? withTakeCamera(current, takeId, camera) : current))
    setCommandMap((map) => withTakeCommands(map, { cameras: [camera] }))
  }, [])
  const setCommand = useCallback((id: string, command: TrackedCommand) => setCommandMap((map) => withCommand(map, id, command)), [])
  // A camera that left the registry leaves the page, and everything the page held for it.
  const dropCamera = useCallback(
    (id: string) => {
      actions.removeCamera(id)
      setCommandMap((map) => replaceCommand(map, id, undefined))
      setSelected((all) => {
        if (!all.has(id)) return all
        const next = new Set(all)
        next.delete(id)
        return next
      })
      setEditing((current) => (current === id ? null : current))
      setRemoving((current) => (current === id ? null : current))
      setHistory((current) => (current === id ? null : current))
    },
    [actions],
  )

  // An alert from the stream; a critical one may also go to the system's notifications.
  const alertChanged = useCallback(
    (event: AlertEvent, alert: Alert) => {
      alertStore.apply(event, alert)
      if (event !== 'alert_raised') return
      const camera = alert.camera_id === null ? undefined : store.getState().cameras.get(alert.camera_id)
      notifyAlert(alert, alert.camera_id === null ? 'Hub' : camera?.friendly_name || alert.camera_id)
    },
    [alertStore, store],
  )

  const connection = useEventStream(
    (data, setConnection) =>
      dispatchMessage(data, {
        ...actions,
        removeCamera: dropCamera,
        setConnection,
        setMqtt,
        setCommand,
        setTake: takeArrived,
        setTakeCamera: takeCameraChanged,
        statusReport: publishCameraStatus,
        setAlert: alertChanged,
      }),
    streamEndpoint,
    auth.key,
    store.batch,
  )

  // The camera list, the hub's own state and the active alerts: at start, with a new key,
  // and after the stream comes back (events sent meanwhile are lost).
  const load = useCallback(() => {
    let current = true
    const dropAlerts = alertStore.load(getActiveAlerts)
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
        setCommandMap((map) => withHubCommands(map, hub))
        if (hub.mqtt && typeof hub.mqtt.connected === 'boolean') setMqtt(hub.mqtt)
      })
      .catch(() => {})
    // The newest take: the take bar shows it while it runs.
    getTakes({ limit: 1 })
      .then((takes) => {
        if (current && Array.isArray(takes) && isTake(takes[0])) takeArrived(takes[0])
      })
      .catch(() => {})
    return () => {
      current = false
      dropAlerts()
    }
  }, [actions, takeArrived, alertStore])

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
    const previous = commandsNow.current.get(id)
    const placed = sentByPage(word)
    setCommandMap((map) => replaceCommand(map, id, placed))
    setWaiting((w) => new Set(w).add(id))
    dismiss(id)
    try {
      await commands[word](id)
    } catch (err) {
      setCommandMap((map) => (map.get(id) === placed ? replaceCommand(map, id, afterFailure(placed, previous, err)) : map))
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

  // Sent to every camera on the page (or the selected ones) at once, offline ones included.
  // Once every request is answered the page waits for the cameras themselves (see the
  // effect below): the report says what they did, not what the broker accepted.
  const runMany = async (word: CommandWord, scope: 'all' | 'selected') => {
    const targets = scope === 'all' ? [...ids] : ids.filter((id) => selected.has(id))
    if (targets.length === 0) return
    setBulk({ word, ids: new Set(targets), scope })
    setBulkWait(null)
    dismiss('all')
    const previous = new Map(targets.map((id) => [id, commandsNow.current.get(id)]))
    const placed = new Map(targets.map((id) => [id, sentByPage(word)]))
    setCommandMap((map) => targets.reduce((next, id) => replaceCommand(next, id, placed.get(id)), map))
    const results = await Promise.allSettled(targets.map((id) => commands[word](id)))
    const errors = new Map<string, unknown>()
    results.forEach((r, i) => {
      if (r.status === 'rejected') errors.set(targets[i], r.reason ?? new Error(''))
    })
    setCommandMap((map) => {
      let next = map
      for (const [id, err] of errors) {
        const mine = placed.get(id)!
        if (next.get(id) === mine) next = replaceCommand(next, id, afterFailure(mine, previous.get(id), err))
      }
      return next
    })
    post({ key: 'all', tone: 'info', text: `${bulkTitle(word, scope)}: waiting for the cameras to confirm…`, recovery: {} })
    setBulkWait({ word, scope, targets, placed, errors, expired: false })
    setBulk(null)
  }

  // A bulk command is reported once each camera did what it was told, or the hub said it
  // did not (or the page stopped waiting).
  useEffect(() => {
    if (!bulkWait) return
    const verdicts = bulkWait.targets.map((id) =>
      verdictOf(id, bulkWait.word, {
        camera: cameras.get(id),
        command: commandMap.get(id),
        placed: bulkWait.placed.get(id),
        error: bulkWait.errors.get(id),
        expired: bulkWait.expired,
        brokerDown: mqtt?.connected === false,
      }),
    )
    if (verdicts.some((v) => v === null)) return
    const failed = (verdicts as Verdict[]).filter((v) => v.reason !== undefined)
    const firstError = [...bulkWait.errors.values()][0]
    setBulkWait(null)
    post({
      key: 'all',
      tone: failed.length ? 'danger' : 'success',
      text: bulkSummary(bulkWait.word, verdicts as Verdict[], bulkWait.scope),
      recovery: {
        ...(firstError !== undefined ? failureCause(firstError, mqtt?.connected ?? null) : {}),
        wanted: failed.map((v) => wanted(bulkWait.word, v.id)),
      },
    })
    // post only adds a notice.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bulkWait, cameras, commandMap, mqtt])

  useEffect(() => {
    if (!bulkWait || bulkWait.expired) return
    const timer = setTimeout(
      () => setBulkWait((current) => (current === bulkWait ? { ...current, expired: true } : current)),
      BULK_WAIT_MS,
    )
    return () => clearTimeout(timer)
  }, [bulkWait])

  const remove = async (id: string) => {
    setRemoving(null)
    dismiss(id)
    try {
      await removeCamera(id)
      dropCamera(id)
    } catch (err) {
      // Removed meanwhile: the page catches up.
      if (err instanceof ApiError && err.status === 404) return dropCamera(id)
      post({ key: id, tone: 'danger', text: `Could not remove ${nameOf(id)}: ${failureText(err)}`, recovery: {} })
    }
  }

  const shown = useMemo(() => sortCameras(filterCameras(list, query), sort), [list, query, sort])
  const selectedIds = useMemo(() => ids.filter((id) => selected.has(id)), [ids, selected])
  const allShownSelected = shown.length > 0 && shown.every((c) => selected.has(c.camera_id))

  // The same functions on every render, so that a card whose camera did not change, the
  // header and the toolbar are not drawn again for a report; they reach the latest state
  // through a ref.
  const latest = useRef({ runOne, runMany, shown, allShownSelected, route })
  latest.current = { runOne, runMany, shown, allShownSelected, route }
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
  const onEdit = useCallback((id: string) => setEditing(id), [])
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

  // A camera named in the take bar: its card comes into view, selected (so that Start
  // selected can try it again), with the focus on its checkbox.
  const onShowCamera = useCallback(
    (id: string) => {
      if (latest.current.route.view !== 'cameras') navigate('/')
      if (!latest.current.shown.some((c) => c.camera_id === id)) setQuery('')
      onSelect(id, true)
      setReveal(id)
    },
    [onSelect],
  )
  const onRevealed = useCallback(() => setReveal(null), [])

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

  const onOpenAlerts = useCallback(() => setAlertsOpen(true), [])
  const closeAlerts = useCallback(() => setAlertsOpen(false), [])
  const acknowledge = useCallback(
    async (id: number) => {
      const alert = toAlert(await ackAlert(id))
      if (alert) alertStore.apply('alert_acked', alert)
    },
    [alertStore],
  )
  // Worked out again only when an alert changes, not for each report.
  const alertsByCamera = useMemo(() => worstByCamera(alerts.active), [alerts.active])
  const alertTotals = useMemo(() => alertCount(alerts.active), [alerts.active])
  const alertList = useMemo(() => newestFirst(alerts.active), [alerts.active])

  const closeHistory = useCallback(() => setHistory(null), [])
  const closeEditing = useCallback(() => setEditing(null), [])
  const cancelRemove = useCallback(() => setRemoving(null), [])
  const onRemove = useCallback((id: string) => {
    setEditing(null)
    setRemoving(id)
  }, [])
  const onRenamed = useCallback((record: CameraRecord) => actions.renameCamera(record.camera_id, record.friendly_name), [actions])
  const cancelStopAll = useCallback(() => setConfirmStopAll(false), [])

  const needKey = auth.status !== 'open'
  const stale = connection !== 'connected'
  const brokerDown = mqtt?.connected === false
  const stoppedAlone = useMemo(() => stoppedOnItsOwn(take), [take])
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
    onEdit,
    lastSeenFeed: store,
    command: commandMap.get(camera.camera_id),
    stoppedOnItsOwn: stoppedAlone.has(camera.camera_id),
    alert: alertsByCamera.get(camera.camera_id),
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
        alertCount={alerts.available === true ? alertTotals.count : null}
        alertCritical={alertTotals.critical}
        onOpenAlerts={onOpenAlerts}
      />
      <ErrorBanner messages={notices} onDismiss={dismiss} />
      <div className="sr-only" aria-live="polite" data-testid="announcer">
        {announcement}
      </div>
      <main className={`${pageColumn} flex-1 py-4 sm:py-6`}>
        {!needKey && <ViewNav view={route.view} />}
        {!needKey && route.view === 'cameras' && (list.length > 0 || isActive(take)) && (
          <TakeBar
            take={take}
            store={store}
            commands={commandMap}
            brokerDown={brokerDown}
            onTake={takeArrived}
            onShowCamera={onShowCamera}
          />
        )}
        {needKey ? (
          <ApiKeyForm
            rejected={auth.status === 'rejected'}
            checking={auth.status === 'checking'}
            onSubmit={saveKey}
          />
        ) : route.view !== 'cameras' ? (
          <TakesView takeId={route.view === 'take' ? route.id : null} latest={take} store={store} />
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
              startBlocked={brokerDown ? BROKER_DOWN_REASON : undefined}
              waiting={bulk?.scope === 'selected' ? bulk.word : null}
            />
            {shown.length === 0 ? (
              <p className="py-10 text-center text-sm text-dark-300">No camera matches “{query}”.</p>
            ) : (
              <CameraCollection
                key={view}
                cameras={shown}
                layout={view === 'list' ? 'list' : 'grid'}
                renderItem={(camera) =>
                  view === 'list' ? (
                    <CameraRow key={camera.camera_id} {...itemProps(camera)} />
                  ) : (
                    <CameraCard key={camera.camera_id} {...itemProps(camera)} />
                  )
                }
                reveal={reveal}
                onRevealed={onRevealed}
              />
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
      {alertsOpen && <AlertsPanel alerts={alertList} names={labels} onAck={acknowledge} onClose={closeAlerts} />}
      {editing && cameras.has(editing) && (
        <CameraDialog
          key={editing}
          cameraId={editing}
          name={cameras.get(editing)?.friendly_name ?? ''}
          onRenamed={onRenamed}
          onRemove={onRemove}
          onClose={closeEditing}
        />
      )}
      {removing && (
        <ConfirmDialog
          title={`Remove ${nameOf(removing)}?`}
          message={`${nameOf(removing)} (${removing}) leaves the registry, with its stored samples and recording periods.`}
          confirmLabel="Remove"
          onConfirm={() => void remove(removing)}
          onCancel={cancelRemove}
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
