import { TriangleAlert, Wifi, WifiOff, type LucideIcon } from 'lucide-react'
import { toneClass, type Tone } from '../palette'
import type { ConnectionState } from '../types'

const badges: Record<ConnectionState, { Icon: LucideIcon; label: string; tone: Tone }> = {
  connected: { Icon: Wifi, label: 'Live', tone: 'success' },
  connecting: { Icon: Wifi, label: 'Connecting...', tone: 'warning' },
  disconnected: { Icon: WifiOff, label: 'Disconnected', tone: 'danger' },
  error: { Icon: TriangleAlert, label: 'Stream Error', tone: 'danger' },
}

export function ConnectionBadge({ state }: { state: ConnectionState }) {
  const { Icon, label, tone } = badges[state] ?? badges.disconnected
  return (
    <span
      className={`inline-flex items-center gap-1.5 rounded-full px-2.5 py-1 text-xs font-medium ${toneClass[tone]}`}
    >
      <Icon className="size-3.5" aria-hidden="true" />
      {label}
    </span>
  )
}
