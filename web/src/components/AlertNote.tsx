import { OctagonAlert, TriangleAlert } from '../icons'
import type { Alert, AlertSeverity } from '../types'

/** The word, icon, text colour and tone of each severity. */
export const severityShown: Record<AlertSeverity, { word: string; icon: typeof TriangleAlert; text: string; tone: 'warning' | 'danger' }> = {
  warning: { word: 'Warning', icon: TriangleAlert, text: 'text-warning', tone: 'warning' },
  critical: { word: 'Critical', icon: OctagonAlert, text: 'text-danger-text', tone: 'danger' },
}

/**
 * A camera's alert on its card or row: one line in the severity's colour, cut short where
 * it does not fit (the whole message on hover and for screen readers).
 */
export function AlertNote({ alert, className = '' }: { alert: Alert; className?: string }) {
  const severity = severityShown[alert.severity]
  const Icon = severity.icon
  return (
    <p
      className={`flex min-w-0 items-center gap-1.5 text-xs font-medium ${severity.text} ${className}`}
      title={`${severity.word}: ${alert.message}`}
      data-severity={alert.severity}
    >
      <Icon className="size-3.5 shrink-0" aria-hidden="true" />
      <span className="sr-only">{severity.word}: </span>
      <span className="truncate">{alert.message}</span>
    </p>
  )
}
