import { LoaderCircle, Play, Square } from '../icons'
import { commandButtonClass } from '../palette'
import type { CommandWord } from '../types'

interface CommandButtonProps {
  word: CommandWord
  /** The visible word: "Record", "Stop", "Start All", "Stop All". */
  label: string
  /** The accessible name when it differs from the label ("Start recording Rear"). */
  ariaLabel?: string
  title?: string
  /** Where it sits; every placement is at least 44 px high, to be hit by a thumb. */
  placement: 'card' | 'row' | 'header'
  disabled: boolean
  /** This button's own command is running: it shows a spinner and refuses clicks. */
  waiting: boolean
  onClick(): void
}

const shape: Record<CommandButtonProps['placement'], { button: string; icon: string }> = {
  card: { button: 'min-h-11 min-w-24 justify-center px-3', icon: 'size-3' },
  row: { button: 'min-h-11 min-w-20 justify-center px-3', icon: 'size-3' },
  header: { button: 'min-h-11 px-3', icon: 'size-3.5' },
}

/** The one button for recording commands, on the cards and in the header. */
export function CommandButton(props: CommandButtonProps) {
  const { word, waiting } = props
  const { button, icon } = shape[props.placement]
  const Icon = waiting ? LoaderCircle : word === 'start' ? Play : Square
  return (
    <button
      type="button"
      className={`inline-flex items-center gap-1.5 rounded-md ${button} text-xs font-medium transition-colors duration-150 disabled:cursor-not-allowed disabled:opacity-50 ${commandButtonClass[word === 'start' ? 'success' : 'danger']}`}
      aria-label={props.ariaLabel}
      aria-busy={waiting || undefined}
      title={props.title}
      disabled={props.disabled || waiting}
      onClick={props.onClick}
    >
      <Icon
        className={`${icon}${waiting ? ' animate-spin' : ''}`}
        fill={waiting ? 'none' : 'currentColor'}
        aria-hidden="true"
      />
      <span>{props.label}</span>
    </button>
  )
}
