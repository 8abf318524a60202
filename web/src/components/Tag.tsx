import type { ReactNode } from 'react'

/** A small pill; `className` carries its colours and size. */
export function Tag({
  children,
  className,
  label,
}: {
  children: ReactNode
  className: string
  label?: string
}) {
  return (
    <span
      className={`inline-flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 ${className}`}
      role={label ? 'img' : undefined}
      aria-label={label}
    >
      {children}
    </span>
  )
}
