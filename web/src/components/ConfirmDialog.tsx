import { TriangleAlert } from 'lucide-react'
import { useRef } from 'react'
import { ModalFrame } from './ModalFrame'

/** A question in the page, answered with its two buttons; Escape cancels. */
export function ConfirmDialog({
  title,
  message,
  confirmLabel,
  onConfirm,
  onCancel,
}: {
  title: string
  message: string
  confirmLabel: string
  onConfirm(): void
  onCancel(): void
}) {
  const cancel = useRef<HTMLButtonElement>(null)

  return (
    <ModalFrame label={title} onClose={onCancel} initialFocus={cancel} alert className="w-full max-w-sm p-5">
      <div className="flex items-center gap-2">
        <TriangleAlert className="size-4 shrink-0 text-danger" aria-hidden="true" />
        <h2 className="text-sm font-semibold text-dark-100">{title}</h2>
      </div>
      <p className="mt-2 text-sm text-dark-300">{message}</p>
      <div className="mt-4 flex justify-end gap-2">
        <button
          ref={cancel}
          type="button"
          className="inline-flex min-h-11 items-center rounded-md bg-dark-700/50 px-4 text-xs font-medium text-dark-300 transition-colors duration-150 hover:bg-dark-600 hover:text-dark-100"
          onClick={onCancel}
        >
          Cancel
        </button>
        <button
          type="button"
          className="inline-flex min-h-11 items-center rounded-md bg-danger/20 px-4 text-xs font-medium text-danger-text transition-colors duration-150 hover:bg-danger/30"
          onClick={onConfirm}
        >
          {confirmLabel}
        </button>
      </div>
    </ModalFrame>
  )
}
