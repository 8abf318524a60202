import { Bell, CheckCheck, LoaderCircle } from 'lucide-react'
import { memo, useId, useRef, useState } from 'react'
import { alertCountText } from '../alerts'
import { disableNotify, enableNotify, notifyPermission, notifyWanted, type NotifyPermission } from '../alertNotify'
import { errorMessage } from '../api'
import { formatRelativeTime, historyTime } from '../format'
import { toneClass } from '../palette'
import type { Alert } from '../types'
import { useNow } from '../useNow'
import { severityShown } from './AlertNote'
import { ModalFrame, ModalHeader } from './ModalFrame'
import { Tag } from './Tag'

/** Where an alert is: the camera's name as the page shows it, its id, or "Hub" for the hub's own. */
export function alertPlace(alert: Alert, names: ReadonlyMap<string, string>): string {
  return alert.camera_id === null ? 'Hub' : (names.get(alert.camera_id) ?? alert.camera_id)
}

/** "5m ago", with the time itself on hover. */
function Since({ at, className }: { at: string; className?: string }) {
  const now = useNow()
  return (
    <time dateTime={at} title={historyTime(at)} className={className}>
      {formatRelativeTime(at, now)}
    </time>
  )
}

const noteText: Record<NotifyPermission | 'on', string> = {
  unsupported: 'This browser cannot show notifications.',
  denied: 'The browser blocks notifications from this page: allow them in its site settings first.',
  default: 'A notification for each critical alert while this page is in the background.',
  granted: 'A notification for each critical alert while this page is in the background.',
  on: 'Critical alerts are shown as notifications while this page is in the background.',
}

/** The opt-in for system notifications; the browser asks for permission only when it is turned on. */
function NotifyToggle() {
  const [permission, setPermission] = useState(notifyPermission)
  const [on, setOn] = useState(notifyWanted)
  const [asking, setAsking] = useState(false)
  const note = useId()
  const toggle = async () => {
    if (on) {
      disableNotify()
      setOn(false)
      return
    }
    setAsking(true)
    try {
      const answer = await enableNotify()
      setPermission(answer)
      setOn(answer === 'granted')
    } catch {
      setPermission(notifyPermission())
    } finally {
      setAsking(false)
    }
  }
  const blocked = permission === 'unsupported' || permission === 'denied'
  return (
    <div className="border-b border-dark-700 px-4 py-2 sm:px-5">
      <label className={`flex min-h-11 items-center gap-3 text-sm text-dark-100 ${blocked ? '' : 'cursor-pointer'}`}>
        <input
          type="checkbox"
          role="switch"
          className="size-4 accent-accent"
          checked={on}
          disabled={blocked || asking}
          aria-describedby={note}
          onChange={() => void toggle()}
        />
        Browser notifications
      </label>
      <p id={note} className="text-xs text-dark-300">
        {noteText[on ? 'on' : permission]}
      </p>
    </div>
  )
}

const ackButton =
  'inline-flex min-h-11 items-center gap-1.5 rounded-md bg-dark-700/50 px-3 text-xs font-medium text-dark-100 transition-colors duration-150 hover:bg-dark-600 disabled:cursor-not-allowed'

/** One alert of the panel; drawn again only when the alert, its place or its acknowledgement changes. */
const AlertItem = memo(function AlertItem({
  alert,
  place,
  pending,
  error,
  onAck,
}: {
  alert: Alert
  place: string
  pending: boolean
  error: string | undefined
  onAck(id: number): void
}) {
  const severity = severityShown[alert.severity]
  const Icon = severity.icon
  return (
    <li className="flex flex-col gap-1 border-b border-dark-700/60 px-4 py-3 last:border-b-0 sm:px-5" data-alert-id={alert.id}>
      <div className="flex flex-wrap items-center gap-x-2 gap-y-1">
        <Tag className={`text-xs font-medium ${toneClass[severity.tone]}`}>
          <Icon className="size-3" aria-hidden="true" />
          {severity.word}
        </Tag>
        <span className="min-w-0 truncate text-sm font-semibold text-dark-100">{place}</span>
        {alert.camera_id !== null && alert.camera_id !== place && (
          <span className="truncate font-mono text-[11px] text-dark-300">{alert.camera_id}</span>
        )}
        <span className="ml-auto text-xs whitespace-nowrap text-dark-300">
          raised <Since at={alert.raised_at} />
        </span>
      </div>
      <p className="text-sm text-dark-200">{alert.message}</p>
      <div className="flex min-h-11 items-center gap-2">
        {alert.acked_at !== null ? (
          <span className="flex items-center gap-1.5 text-xs text-success">
            <CheckCheck className="size-3.5" aria-hidden="true" />
            <span>Acknowledged</span>
            <span className="text-dark-300">
              <Since at={alert.acked_at} />
              {alert.acked_by ? ` by ${alert.acked_by}` : ''}
            </span>
          </span>
        ) : (
          <button
            type="button"
            className={ackButton}
            aria-label={`Acknowledge ${place}: ${alert.message}`}
            disabled={pending}
            onClick={() => onAck(alert.id)}
          >
            {pending && <LoaderCircle className="size-3.5 motion-safe:animate-spin" aria-hidden="true" />}
            {pending ? 'Acknowledging…' : 'Acknowledge'}
          </button>
        )}
        {error && (
          <span role="alert" className="text-xs text-danger-text">
            Could not acknowledge: {error}
          </span>
        )}
      </div>
    </li>
  )
})

/**
 * The active alerts, newest first, each with its camera, since when, its severity and
 * message, and Acknowledge (an acknowledged alert stays until it clears); and the opt-in
 * for browser notifications.
 */
export function AlertsPanel({
  alerts,
  names,
  onAck,
  onClose,
}: {
  /** Newest first. */
  alerts: readonly Alert[]
  /** The cameras' names as the page shows them, by id. */
  names: ReadonlyMap<string, string>
  /** Acknowledges an alert at the hub; fails with the hub's error. */
  onAck(id: number): Promise<void>
  onClose(): void
}) {
  const closeButton = useRef<HTMLButtonElement>(null)
  const [pending, setPending] = useState<ReadonlySet<number>>(() => new Set())
  const [errors, setErrors] = useState<ReadonlyMap<number, string>>(() => new Map())
  const ack = useRef(onAck)
  ack.current = onAck
  // Stable, so that an item is not drawn again for another's acknowledgement.
  const [acknowledge] = useState(() => async (id: number) => {
    setPending((all) => new Set(all).add(id))
    setErrors((all) => {
      const next = new Map(all)
      next.delete(id)
      return next
    })
    try {
      await ack.current(id)
    } catch (err) {
      setErrors((all) => new Map(all).set(id, errorMessage(err) || 'no answer from the hub'))
    } finally {
      setPending((all) => {
        const next = new Set(all)
        next.delete(id)
        return next
      })
    }
  })

  return (
    <ModalFrame
      label="Alerts"
      onClose={onClose}
      initialFocus={closeButton}
      className="flex max-h-[90vh] w-full max-w-xl flex-col"
      backdropClassName="px-2 sm:px-4"
    >
      <ModalHeader
        icon={Bell}
        title={`Alerts — ${alertCountText(alerts.length).toLowerCase()}`}
        closeLabel="Close alerts"
        closeRef={closeButton}
        onClose={onClose}
        className="px-4 py-2 sm:px-5"
      />
      <NotifyToggle />
      {alerts.length === 0 ? (
        <p className="px-5 py-10 text-center text-sm text-dark-300">Nothing needs attention.</p>
      ) : (
        // Reachable by keyboard to scroll, also when every alert is acknowledged (no button inside).
        <div className="min-h-0 flex-1 overflow-y-auto" tabIndex={0} role="region" aria-label="Alert list">
          <ul aria-label="Active alerts, newest first">
            {alerts.map((alert) => (
              <AlertItem
                key={alert.id}
                alert={alert}
                place={alertPlace(alert, names)}
                pending={pending.has(alert.id)}
                error={errors.get(alert.id)}
                onAck={acknowledge}
              />
            ))}
          </ul>
        </div>
      )}
    </ModalFrame>
  )
}
