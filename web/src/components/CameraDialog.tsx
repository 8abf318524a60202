import { Pencil, Trash2 } from 'lucide-react'
import { useRef, useState } from 'react'
import { ApiError, errorMessage, renameCamera, type CameraRecord } from '../api'
import { ModalFrame, ModalHeader } from './ModalFrame'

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
  const input = useRef<HTMLInputElement>(null)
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
    <ModalFrame label={`Edit ${shown}`} onClose={onClose} initialFocus={input} className="w-full max-w-sm">
      <ModalHeader icon={Pencil} title={`Camera — ${shown}`} closeLabel="Close" onClose={onClose} className="px-5 py-2" />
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
    </ModalFrame>
  )
}
