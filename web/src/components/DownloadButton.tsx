import { Download } from 'lucide-react'
import { useState } from 'react'
import { downloadFile, errorMessage } from '../api'

/**
 * "Download CSV": saves the API's export at `path` as the file `fileName` (fetched with the
 * kept key), refuses clicks while one runs and hands a failure's message to `onError`.
 * `onStart` hears of each download as it begins.
 */
export function DownloadButton({
  path,
  fileName,
  className = '',
  onStart,
  onError,
}: {
  path: string
  fileName: string
  /** Where it sits and its text size. */
  className?: string
  onStart?(): void
  onError(message: string): void
}) {
  const [downloading, setDownloading] = useState(false)
  return (
    <button
      type="button"
      className={`flex min-h-11 items-center gap-1.5 rounded-md border border-dark-600 px-3 text-dark-200 transition-colors duration-150 hover:bg-dark-700 hover:text-dark-100 disabled:opacity-50 ${className}`}
      disabled={downloading}
      onClick={() => {
        setDownloading(true)
        onStart?.()
        downloadFile(path, fileName)
          .catch((err: unknown) => onError(errorMessage(err) || 'Download failed'))
          .finally(() => setDownloading(false))
      }}
    >
      <Download className="size-3.5" aria-hidden="true" />
      Download CSV
    </button>
  )
}
