import { Play, Square } from 'lucide-react'
import { commandButtonClass } from '../palette'

/** What the button asks the cameras to do; it decides icon and colour. */
export type Command = 'start' | 'stop'

const commandLook = {
  start: { Icon: Play, tone: commandButtonClass.success },
  stop: { Icon: Square, tone: commandButtonClass.danger },
} as const

/**
 * Where the button sits: `card` on a camera card (label always shown),
 * `bulk` in the header for all cameras (the label only from small screens
 * up, so the icon carries it on a phone).
 */
export type CommandPlace = 'card' | 'bulk'

const placeLook: Record<CommandPlace, { padding: string; icon: string }> = {
  card: { padding: 'px-3', icon: 'size-3' },
  bulk: { padding: 'px-2.5', icon: 'size-3.5' },
}

interface CommandButtonProps {
  command: Command
  place: CommandPlace
  label: string
  /** Accessible name when it says more than the label ("Stop recording Front"). */
  ariaLabel?: string
  title?: string
  disabled: boolean
  onClick(): void
}

/** The Record / Stop button of a camera card and the header's Start All / Stop All. */
export function CommandButton({ command, place, label, ariaLabel, title, disabled, onClick }: CommandButtonProps) {
  const { Icon, tone } = commandLook[command]
  const { padding, icon } = placeLook[place]
  return (
    <button
      type="button"
      className={`inline-flex items-center gap-1.5 rounded-md ${padding} py-1.5 text-xs font-medium transition-colors duration-150 disabled:cursor-not-allowed disabled:opacity-50 ${tone}`}
      aria-label={ariaLabel}
      title={title}
      disabled={disabled}
      onClick={onClick}
    >
      <Icon className={icon} fill="currentColor" aria-hidden="true" />
      {place === 'bulk' ? <span className="hidden sm:inline">{label}</span> : label}
    </button>
  )
}
