import { KeyRound, RefreshCw, ServerOff, Wifi, WifiOff, type LucideIcon } from 'lucide-react'
import { historyTime } from '../format'
import { toneClass, type Tone } from '../palette'
import type { ConnectionState, MqttState } from '../types'

type Badge = { Icon: LucideIcon; label: string; tone: Tone }

const badges: Record<ConnectionState, Badge> = {
  connected: { Icon: Wifi, label: 'Live', tone: 'success' },
  connecting: { Icon: Wifi, label: 'Connecting...', tone: 'warning' },
  disconnected: { Icon: WifiOff, label: 'Disconnected', tone: 'danger' },
  error: { Icon: RefreshCw, label: 'Reconnecting...', tone: 'danger' },
  unauthorized: { Icon: KeyRound, label: 'Key required', tone: 'warning' },
}

const brokerDown: Badge = { Icon: ServerOff, label: 'Broker down', tone: 'danger' }

/**
 * The state of the page's live updates: the event stream's, and while the stream is up,
 * the hub's link to the broker (without it no camera can report or obey).
 */
export function ConnectionBadge({ state, mqtt }: { state: ConnectionState; mqtt?: MqttState | null }) {
  const down = state === 'connected' && mqtt?.connected === false
  const { Icon, label, tone } = down ? brokerDown : (badges[state] ?? badges.disconnected)
  const title = down
    ? `The hub lost the broker${mqtt?.broker ? ` ${mqtt.broker}` : ''}${mqtt?.since ? ` at ${historyTime(mqtt.since)}` : ''}`
    : state === 'connected'
      ? 'Live updates from the hub'
      : undefined
  return (
    <span
      className={`inline-flex items-center gap-1.5 rounded-full px-2.5 py-1 text-xs font-medium ${toneClass[tone]}`}
      title={title}
    >
      <Icon className="size-3.5" aria-hidden="true" />
      {label}
    </span>
  )
}
