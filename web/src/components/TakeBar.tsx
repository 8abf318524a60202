import { Clapperboard, LoaderCircle, Play, ServerOff, Square, TriangleAlert } from 'lucide-react'
import { memo, useEffect, useMemo, useState, useSyncExternalStore } from 'react'
import { ApiError, errorMessage, getReadiness, getTake, isBrokerDown, startTake, stopTake } from '../api'
import type { CommandMap } from '../commands'
import { formatClock, formatDuration, neverSeen } from '../format'
import { commandButtonClass } from '../palette'
import { followLink, takePath } from '../route'
import type { CameraMap, CameraStore } from '../store'
import { isActive, takeCoverage, takeSeconds } from '../takes'
import type { Readiness, Take } from '../types'
import { ConfirmDialog } from './ConfirmDialog'
import { BROKER_DOWN_REASON } from './Header'
import { RecordingDot } from './RecordingDot'

interface TakeBarProps {
  /** The newest take the page knows of: running, stopping or the last one stopped. */
  take: Take | null
  /** The cameras, followed for the running take's count without drawing the page again. */
  store: CameraStore
  commands: CommandMap
  brokerDown: boolean
  /** A take the hub answered with: started, stopped, or found running. */
  onTake(take: Take): void
  /** Brings a camera's card into view and selects it. */
  onShowCamera(id: string): void
}

type Flow =
  | { step: 'idle'; error?: string }
  | { step: 'checking' }
  | { step: 'review'; readiness: Readiness }
  | { step: 'starting' }

const control =
  'inline-flex min-h-11 items-center justify-center gap-1.5 rounded-md px-3 text-xs font-medium transition-colors duration-150 disabled:cursor-not-allowed disabled:opacity-50'
// On the running bar's red tint the danger red is too faint to read: light text instead.
const stopTakeClass = 'text-dark-100 bg-danger/20 hover:bg-danger/30'
const quiet = `${control} bg-dark-700/50 text-dark-200 hover:bg-dark-600 hover:text-dark-100`

function isReadiness(value: unknown): value is Readiness {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as Readiness).ready === 'boolean' &&
    Array.isArray((value as Readiness).cameras)
  )
}

/** How many cameras not recording the bar names before it offers the rest on request. */
export const NAMED_AT_ONCE = 6

const nameIn = (cameras: CameraMap, id: string) => cameras.get(id)?.friendly_name || id

/** "Drone (cam-11)", or the id alone when the camera has no name of its own. */
const labelIn = (cameras: CameraMap, id: string) => {
  const name = nameIn(cameras, id)
  return name === id ? id : `${name} (${id})`
}

/**
 * What the take's count depends on, as one text: whether each of its cameras records, is
 * online and was ever seen, and its name. A report that changes none of it leaves the bar
 * as it is.
 */
function coverageKey(cameras: CameraMap, take: Take | null): string {
  if (!isActive(take)) return ''
  let key = ''
  for (const { camera_id: id } of take!.cameras) {
    const c = cameras.get(id)
    key += c ? `${id}\u0000${+(c.recording === true)}${+(c.online === true)}${+neverSeen(c.last_seen)}${c.friendly_name}\u0001` : `${id}\u0001`
  }
  return key
}

/** The take's clock, ticking every second on its own: the bar and the cards stay as they are. */
function Elapsed({ take }: { take: Take }) {
  const [now, setNow] = useState(() => Date.now())
  useEffect(() => {
    if (take.stopped_at) return
    const timer = setInterval(() => setNow(Date.now()), 1000)
    return () => clearInterval(timer)
  }, [take.stopped_at])
  return (
    <span className="font-mono text-sm text-dark-100 tabular-nums" title="Time since the take started">
      <span className="sr-only">elapsed </span>
      {formatClock(takeSeconds(take, Math.max(now, Date.now())))}
    </span>
  )
}

function ReadinessReview({
  readiness,
  cameras,
  onForce,
  onCancel,
}: {
  readiness: Readiness
  cameras: CameraMap
  onForce(): void
  onCancel(): void
}) {
  const notReady = readiness.cameras.filter((c) => !c.ready)
  return (
    <div className="mt-3 rounded-lg border border-warning/30 bg-warning/10 p-3" role="group" aria-label="Cameras not ready">
      <p className="flex items-center gap-2 text-sm font-medium text-warning">
        <TriangleAlert className="size-4 shrink-0" aria-hidden="true" />
        {notReady.length} of {readiness.cameras.length} cameras not ready
      </p>
      <ul className="mt-2 flex max-h-64 flex-col gap-1 overflow-y-auto text-xs text-dark-200" aria-label="Problems">
        {notReady.map((c) => (
          <li key={c.camera_id}>
            <span className="font-medium text-dark-100">{labelIn(cameras, c.camera_id)}</span>:{' '}
            {c.problems.map((p) => p.text).join('; ') || 'not ready'}
          </li>
        ))}
      </ul>
      <div className="mt-3 flex flex-wrap gap-2">
        <button type="button" className={`${control} bg-warning/20 text-warning hover:bg-warning/30`} onClick={onForce}>
          <Play className="size-3.5" fill="currentColor" aria-hidden="true" />
          Start anyway
        </button>
        <button type="button" className={quiet} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>
  )
}

/**
 * A take's start, run and stop above the cameras. "Start take" asks the hub which cameras
 * are ready: all of them, and the take starts at once; otherwise the problems are listed
 * and "Start anyway" starts it regardless. While a take runs the bar shows its name, its
 * clock, how many of its cameras record and which do not (each a button that shows the
 * camera), and "Stop take".
 */
export const TakeBar = memo(function TakeBar({
  take,
  store,
  commands,
  brokerDown,
  onTake,
  onShowCamera,
}: TakeBarProps) {
  const [flow, setFlow] = useState<Flow>({ step: 'idle' })
  const [name, setName] = useState('')
  const [confirmStop, setConfirmStop] = useState(false)
  const [stopError, setStopError] = useState('')
  const [allNamed, setAllNamed] = useState(false)
  // Worked out once per change of the cameras: the store asks again while drawing.
  const keyOf = useMemo(() => {
    let seen: CameraMap | null = null
    let key = ''
    return (cameras: CameraMap) => {
      if (cameras !== seen) {
        seen = cameras
        key = coverageKey(cameras, take)
      }
      return key
    }
  }, [take])
  const key = useSyncExternalStore(store.subscribe, () => keyOf(store.getState().cameras))
  const active = isActive(take)
  const coverage = useMemo(
    () => (active && take ? takeCoverage(take, store.getState().cameras, commands) : null),
    // The key stands for the cameras the count reads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [key, take, commands, active],
  )

  const begin = async (force: boolean) => {
    setFlow({ step: 'starting' })
    try {
      const started = await startTake({ name: name.trim() || undefined, force })
      setName('')
      setFlow({ step: 'idle' })
      onTake(started)
    } catch (err) {
      if (err instanceof ApiError && err.status === 409) {
        if (isReadiness(err.body?.readiness)) return setFlow({ step: 'review', readiness: err.body.readiness })
        const running = err.body?.take_id
        // Another client started one: the bar shows it.
        if (typeof running === 'number') {
          setFlow({ step: 'idle' })
          return getTake(running).then(onTake, () => setFlow({ step: 'idle', error: 'A take is running already.' }))
        }
      }
      const why = isBrokerDown(err) ? 'the hub has no broker' : errorMessage(err) || 'request failed'
      setFlow({ step: 'idle', error: `Could not start the take: ${why}` })
    }
  }

  const check = async () => {
    setFlow({ step: 'checking' })
    try {
      const readiness = await getReadiness()
      if (readiness.ready) await begin(false)
      else setFlow({ step: 'review', readiness })
    } catch (err) {
      setFlow({ step: 'idle', error: `Could not check the cameras: ${errorMessage(err) || 'request failed'}` })
    }
  }

  const stop = async (id: number) => {
    setConfirmStop(false)
    setStopError('')
    try {
      onTake(await stopTake(id))
    } catch (err) {
      // Stopped meanwhile (from another page, say): show the take as the hub has it.
      if (err instanceof ApiError && err.status === 409) getTake(id).then(onTake, () => {})
      else setStopError(`Could not stop the take: ${errorMessage(err) || 'request failed'}`)
    }
  }

  const cameras = store.getState().cameras
  const busy = flow.step === 'checking' || flow.step === 'starting'
  const startOff = brokerDown || busy || flow.step === 'review'

  return (
    <section aria-label="Take" className="mb-4 rounded-xl border border-dark-600 bg-dark-800/60 px-4 py-3">
      {active && take && coverage ? (
        <>
          <div className="flex flex-wrap items-center gap-x-4 gap-y-2">
            <div className="flex min-w-0 items-center gap-2">
              <RecordingDot />
              <h2 className="truncate text-sm font-semibold text-dark-100" title={take.name}>
                <a href={takePath(take.id)} className="hover:underline" onClick={(e) => followLink(e, takePath(take.id))}>
                  {take.name}
                </a>
              </h2>
            </div>
            <Elapsed take={take} />
            <span className="text-xs text-dark-300" data-testid="take-count">
              {brokerDown ? (
                'recording unknown: broker down'
              ) : (
                <>
                  <b className={`font-bold ${coverage.recording === coverage.total ? 'text-success' : 'text-warning'}`}>
                    {coverage.recording}
                  </b>{' '}
                  of <b className="font-bold text-dark-100">{coverage.total}</b> recording
                </>
              )}
            </span>
            <span className="ml-auto">
              {take.state === 'stopping' ? (
                <button type="button" className={`${control} ${stopTakeClass}`} disabled aria-busy="true">
                  <LoaderCircle className="size-3.5 motion-safe:animate-spin" aria-hidden="true" />
                  Stopping take…
                </button>
              ) : (
                <button
                  type="button"
                  className={`${control} ${stopTakeClass}`}
                  onClick={() => setConfirmStop(true)}
                >
                  <Square className="size-3.5" fill="currentColor" aria-hidden="true" />
                  Stop take
                </button>
              )}
            </span>
          </div>
          {!brokerDown && coverage.missing.length > 0 && (
            <div className="mt-2 flex flex-wrap items-center gap-1.5 text-xs text-dark-300">
              <span>Not recording:</span>
              {(allNamed ? coverage.missing : coverage.missing.slice(0, NAMED_AT_ONCE)).map((m) => (
                <button
                  key={m.id}
                  type="button"
                  className="inline-flex min-h-11 items-center gap-1 rounded-full bg-danger/15 px-3 text-xs text-danger-text transition-colors duration-150 hover:bg-danger/25"
                  aria-label={`Show ${labelIn(cameras, m.id)}: ${m.reason}`}
                  title={`Show ${labelIn(cameras, m.id)} and select it`}
                  onClick={() => onShowCamera(m.id)}
                >
                  <span className="font-medium">{m.name}</span>
                  <span className="text-dark-300">· {m.reason}</span>
                </button>
              ))}
              {coverage.missing.length > NAMED_AT_ONCE && (
                <button
                  type="button"
                  className="inline-flex min-h-11 items-center rounded-full bg-dark-700/50 px-3 text-xs text-dark-200 transition-colors duration-150 hover:bg-dark-600 hover:text-dark-100"
                  aria-expanded={allNamed}
                  onClick={() => setAllNamed((all) => !all)}
                >
                  {allNamed ? 'Fewer' : `${coverage.missing.length - NAMED_AT_ONCE} more`}
                </button>
              )}
            </div>
          )}
          {stopError && (
            <p role="alert" className="mt-2 text-xs text-danger-text">
              {stopError}
            </p>
          )}
        </>
      ) : (
        <>
          <div className="flex flex-wrap items-center gap-2">
            <Clapperboard className="size-4 shrink-0 text-accent" aria-hidden="true" />
            {/* Named for every reader; shown from 640 px, so that a phone keeps the bar on one line. */}
            <h2 className="text-sm font-semibold text-dark-100 max-sm:sr-only sm:mr-2">Take</h2>
            <label className="flex min-w-0 flex-1 basis-32 items-center">
              <span className="sr-only">Take name</span>
              <input
                type="text"
                value={name}
                maxLength={100}
                placeholder="Take name (optional)"
                disabled={busy}
                className="min-h-11 w-full rounded-md border border-dark-600 bg-dark-900 px-3 text-sm text-dark-100 placeholder:text-dark-400 outline-none focus:border-accent"
                onChange={(event) => setName(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter' && !startOff) void check()
                }}
              />
            </label>
            <button
              type="button"
              className={`${control} ${commandButtonClass.success}`}
              disabled={startOff}
              aria-busy={busy || undefined}
              title={brokerDown ? BROKER_DOWN_REASON : 'Check every camera, then start recording on all of them'}
              onClick={() => void check()}
            >
              {busy ? (
                <LoaderCircle className="size-3.5 motion-safe:animate-spin" aria-hidden="true" />
              ) : (
                <Play className="size-3.5" fill="currentColor" aria-hidden="true" />
              )}
              {flow.step === 'checking' ? 'Checking…' : flow.step === 'starting' ? 'Starting…' : 'Start take'}
            </button>
          </div>
          {brokerDown && (
            <p className="mt-2 flex items-center gap-1.5 text-xs text-warning">
              <ServerOff className="size-3.5 shrink-0" aria-hidden="true" />
              {BROKER_DOWN_REASON}.
            </p>
          )}
          {flow.step === 'review' && (
            <ReadinessReview
              readiness={flow.readiness}
              cameras={cameras}
              onForce={() => void begin(true)}
              onCancel={() => setFlow({ step: 'idle' })}
            />
          )}
          {flow.step === 'idle' && flow.error && (
            <p role="alert" className="mt-2 text-xs text-danger-text">
              {flow.error}
            </p>
          )}
          {take && (
            <p className="mt-2 text-xs text-dark-300">
              Last take:{' '}
              <a
                href={takePath(take.id)}
                className="font-medium text-accent hover:underline"
                onClick={(e) => followLink(e, takePath(take.id))}
              >
                {take.name}
              </a>{' '}
              · {formatDuration(takeSeconds(take, Date.now()))} · {take.cameras.length} cameras
            </p>
          )}
        </>
      )}
      {confirmStop && take && (
        <ConfirmDialog
          title="Stop the take?"
          message={`“${take.name}” stops recording on every camera in it (${take.cameras.length}).`}
          confirmLabel="Stop take"
          onConfirm={() => void stop(take.id)}
          onCancel={() => setConfirmStop(false)}
        />
      )}
    </section>
  )
})
