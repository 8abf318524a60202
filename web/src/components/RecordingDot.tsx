/** The danger dot of a camera or take that is recording, with its pulsing halo. */
export function RecordingDot({ label }: { label?: string }) {
  const a11y = label ? { role: 'img', 'aria-label': label } : { 'aria-hidden': true as const }
  return (
    <span className="relative inline-flex size-2.5 shrink-0" {...a11y}>
      <span className="absolute -inset-[0.3125rem] motion-safe:rec-halo" data-testid="rec-halo" />
      <span className="relative inline-flex size-2.5 rounded-full bg-danger" />
    </span>
  )
}
