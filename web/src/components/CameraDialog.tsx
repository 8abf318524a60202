import { Pencil, Trash2, X } from 'lucide-react'
import { useRef, useState } from 'react'
import { ApiError, errorMessage, renameCamera, type CameraRecord } from '../api'
import { useModal } from '../useModal'

/**
 * Renames a camera (the hub applies the registration's rules to the name and says what it
 * refused), or hands over to the removal, which asks first. Escape or Close leaves it.
 */
export function CameraDialog({
  cameraId,
  name: current,
  onRenamed,
  onRemove,
  onClose,
}: {
  cameraId: string
  name: string
  onRenamed(record: CameraRecord): void
  onRemove(id: string): void
  onClose(): void
}) {
  const [name, setName] = useState(current)
  const [saving, setSaving] = useState(false)
  const [error, setError] = useState('')
  const panel = useRef<HTMLDivElement>(null)
  const input = useRef<HTMLInputElement>(null)
  useModal(panel, onClose, input)
  const shown = current || cameraId
  const unchanged = name.trim() === current

  const save = async () => {
    setSaving(true)
    setError('')
    try {
      onRenamed(await renameCamera(cameraId, name.trim()))
      onClose()
    } catch (err) {
      setError(
        err instanceof ApiError && err.status === 404
          ? 'This camera is no longer registered.'
          : `Could not rename ${shown}: ${errorMessage(err) || 'request failed'}`,
      )
      setSaving(false)
    }
  }

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 px-4 backdrop-blur-[4px]"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose()
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={`Edit ${shown}`}
        className="w-full max-w-sm rounded-xl border border-dark-600 bg-dark-800 shadow-dialog"
      >
        <div className="flex items-center gap-2 border-b border-dark-700 px-5 py-2">
          <Pencil className="size-4 shrink-0 text-accent" aria-hidden="true" />
          <h2 className="min-w-0 flex-1 truncate text-sm font-semibold text-dark-100">Camera — {shown}</h2>
          <button
            type="button"
            aria-label="Close"
            className="inline-flex size-11 items-center justify-center rounded-md text-dark-300 transition-colors duration-150 hover:bg-dark-700 hover:text-dark-100"
            onClick={onClose}
          >
            <X className="size-4" aria-hidden="true" />
          </button>
        </div>
        <form
          className="flex flex-col gap-3 px-5 py-4"
          onSubmit={(event) => {
            event.preventDefault()
            if (!unchanged && name.trim() !== '' && !saving) void save()
          }}
        >
          <label className="flex flex-col gap-1.5 text-xs font-medium text-dark-300">
            Name
            <input
              ref={input}
              type="text"
              value={name}
              className="min-h-11 rounded-md border border-dark-600 bg-dark-900 px-3 text-sm text-dark-100 outline-none focus:border-accent"
              onChange={(event) => setName(event.target.value)}
            />
          </label>
          <p className="text-[11px] text-dark-300">
            The id <span className="font-mono text-dark-200">{cameraId}</span> stays as it is.
          </p>
          {error && (
            <p role="alert" className="rounded-lg border border-danger/30 bg-danger/10 p-3 text-sm text-danger-text">
              {error}
            </p>
          )}
          <div className="flex flex-wrap items-center gap-2">
            <button
              type="button"
              className="inline-flex min-h-11 items-center gap-1.5 rounded-md bg-danger/20 px-3 text-xs font-medium text-danger-text transition-colors duration-150 hover:bg-danger/30"
              onClick={() => onRemove(cameraId)}
            >
              <Trash2 className="size-3.5" aria-hidden="true" />
              Remove camera…
            </button>
            <span className="ml-auto" />
            <button
              type="button"
              className="inline-flex min-h-11 items-center rounded-md bg-dark-700/50 px-4 text-xs font-medium text-dark-300 transition-colors duration-150 hover:bg-dark-600 hover:text-dark-100"
              onClick={onClose}
            >
              Cancel
            </button>
            <button
              type="submit"
              disabled={unchanged || name.trim() === '' || saving}
              className="inline-flex min-h-11 items-center rounded-md bg-accent/20 px-4 text-xs font-medium text-accent transition-colors duration-150 hover:bg-accent/30 disabled:cursor-not-allowed disabled:opacity-50"
            >
              {saving ? 'Saving...' : 'Save'}
            </button>
          </div>
        </form>
      </div>
    </div>
  )
}
