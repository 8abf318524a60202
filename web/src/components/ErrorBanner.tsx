import { TriangleAlert } from 'lucide-react'
import { pageColumn } from '../palette'

export function ErrorBanner({ message }: { message: string }) {
  return (
    <div role="alert" className="border-b border-danger/30 bg-danger/10">
      <div className={`${pageColumn} flex items-center gap-2 py-2.5 text-sm text-danger`}>
        <TriangleAlert className="size-4 shrink-0" aria-hidden="true" />
        <span>{message}</span>
      </div>
    </div>
  )
}
