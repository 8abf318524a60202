import { X, type LucideIcon } from 'lucide-react'
import { useRef, type ReactNode, type Ref, type RefObject } from 'react'
import { useModal } from '../useModal'

/**
 * A modal dialog's backdrop and panel, named `label`. Focus starts on `initialFocus` (or the
 * first control) and stays inside; Escape calls `onClose`, and so does a click on the
 * backdrop beside the panel. An `alert` asks a question: it is an alertdialog, and a click
 * beside it does not answer it.
 */
export function ModalFrame({
  label,
  onClose,
  initialFocus,
  alert = false,
  className,
  backdropClassName = 'px-4',
  backdropTestId,
  children,
}: {
  label: string
  onClose(): void
  initialFocus?: RefObject<HTMLElement | null>
  alert?: boolean
  /** The panel's size, layout and padding. */
  className: string
  /** The room kept round the panel on the backdrop. */
  backdropClassName?: string
  backdropTestId?: string
  children: ReactNode
}) {
  const panel = useRef<HTMLDivElement>(null)
  useModal(panel, onClose, initialFocus)

  return (
    <div
      className={`fixed inset-0 z-50 flex items-center justify-center bg-black/60 backdrop-blur-[4px] ${backdropClassName}`}
      data-testid={backdropTestId}
      onClick={
        alert
          ? undefined
          : (event) => {
              if (event.target === event.currentTarget) onClose()
            }
      }
    >
      <div
        ref={panel}
        role={alert ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-label={label}
        className={`rounded-xl border border-dark-600 bg-dark-800 shadow-dialog ${className}`}
      >
        {children}
      </div>
    </div>
  )
}

/** A dialog's title bar: its icon, its title and the button that closes it. */
export function ModalHeader({
  icon: Icon,
  title,
  closeLabel,
  closeRef,
  onClose,
  className,
}: {
  icon: LucideIcon
  title: string
  closeLabel: string
  closeRef?: Ref<HTMLButtonElement>
  onClose(): void
  /** The bar's padding. */
  className: string
}) {
  return (
    <div className={`flex items-center gap-2 border-b border-dark-700 ${className}`}>
      <Icon className="size-4 shrink-0 text-accent" aria-hidden="true" />
      <h2 className="min-w-0 flex-1 truncate text-sm font-semibold text-dark-100">{title}</h2>
      <button
        ref={closeRef}
        type="button"
        aria-label={closeLabel}
        className="inline-flex size-11 items-center justify-center rounded-md text-dark-300 transition-colors duration-150 hover:bg-dark-700 hover:text-dark-100"
        onClick={onClose}
      >
        <X className="size-4" aria-hidden="true" />
      </button>
    </div>
  )
}
