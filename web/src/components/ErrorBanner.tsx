import { CircleCheck, LoaderCircle, TriangleAlert, X } from 'lucide-react'
import { memo } from 'react'
import { pageColumn } from '../palette'

export interface BannerMessage {
  key: string
  tone: 'danger' | 'success' | 'info'
  text: string
}

const tones = {
  danger: { row: 'border-danger/30 bg-danger/10 text-danger-text', Icon: TriangleAlert, role: 'alert', spin: '' },
  success: { row: 'border-success/30 bg-success/10 text-success', Icon: CircleCheck, role: 'status', spin: '' },
  info: { row: 'border-accent/30 bg-accent/10 text-accent', Icon: LoaderCircle, role: 'status', spin: ' motion-safe:animate-spin' },
} as const

/** The page's messages about commands, one row each, each with its own close button. */
export const ErrorBanner = memo(function ErrorBanner({
  messages,
  onDismiss,
}: {
  messages: readonly BannerMessage[]
  onDismiss(key: string): void
}) {
  return (
    <>
      {messages.map(({ key, tone, text }) => {
        const { row, Icon, role, spin } = tones[tone]
        return (
          <div key={key} role={role} className={`border-b ${row}`}>
            <div className={`${pageColumn} flex items-center gap-2 py-2.5 text-sm`}>
              <Icon className={`size-4 shrink-0${spin}`} aria-hidden="true" />
              <span className="min-w-0 flex-1">{text}</span>
              <button
                type="button"
                aria-label="Dismiss"
                title="Dismiss"
                className="-my-2 inline-flex size-11 shrink-0 items-center justify-center rounded-md opacity-80 transition-opacity duration-150 hover:opacity-100"
                onClick={() => onDismiss(key)}
              >
                <X className="size-4" aria-hidden="true" />
              </button>
            </div>
          </div>
        )
      })}
    </>
  )
})
