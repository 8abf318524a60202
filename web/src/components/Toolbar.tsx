import { LayoutGrid, List, Play, Search, Square, X } from 'lucide-react'
import { forwardRef, memo } from 'react'
import { SORT_LABELS, type SortOrder, type ViewMode } from '../view'

interface ToolbarProps {
  query: string
  onQuery(query: string): void
  sort: SortOrder
  onSort(sort: SortOrder): void
  view: ViewMode
  onView(view: ViewMode): void
  shown: number
  total: number
  selectedCount: number
  /** Selects every camera shown, or none when all shown are selected already. */
  onSelectShown(): void
  allShownSelected: boolean
  onClearSelection(): void
  onStartSelected(): void
  onStopSelected(): void
  /** A command on several cameras is running. */
  busy: boolean
  /** Why no start can be sent now (the hub has lost the broker), if so. */
  startBlocked?: string
  waiting: 'start' | 'stop' | null
}

const control =
  'inline-flex min-h-11 items-center gap-1.5 rounded-md px-3 text-xs font-medium transition-colors duration-150 disabled:cursor-not-allowed disabled:opacity-50'
const quiet = `${control} bg-dark-700/50 text-dark-200 hover:bg-dark-600 hover:text-dark-100`

/** Search, sort, the choice of cards or list, and the commands for the selected cameras. */
const ToolbarView = forwardRef<HTMLInputElement, ToolbarProps>(function Toolbar(props, searchRef) {
  const { selectedCount } = props
  return (
    <div className="mb-4 flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <label className="relative flex min-w-0 flex-1 basis-56 items-center">
          <span className="sr-only">Search cameras</span>
          <Search className="pointer-events-none absolute left-3 size-4 text-dark-300" aria-hidden="true" />
          <input
            ref={searchRef}
            type="search"
            value={props.query}
            placeholder="Search by id or name ( / )"
            aria-keyshortcuts="/"
            className="min-h-11 w-full rounded-md border border-dark-600 bg-dark-900 pr-3 pl-9 text-sm text-dark-100 placeholder:text-dark-400 outline-none focus:border-accent"
            onChange={(event) => props.onQuery(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Escape' && props.query !== '') {
                event.preventDefault()
                props.onQuery('')
              }
            }}
          />
        </label>
        <label className="flex items-center gap-2 text-xs text-dark-300">
          Sort
          <select
            value={props.sort}
            className="min-h-11 rounded-md border border-dark-600 bg-dark-900 px-2 text-sm text-dark-100 outline-none focus:border-accent"
            onChange={(event) => props.onSort(event.target.value as SortOrder)}
          >
            {(Object.keys(SORT_LABELS) as SortOrder[]).map((order) => (
              <option key={order} value={order}>
                {SORT_LABELS[order]}
              </option>
            ))}
          </select>
        </label>
        <div className="flex gap-1" role="group" aria-label="View">
          {(
            [
              ['cards', 'Cards', LayoutGrid],
              ['list', 'List', List],
            ] as const
          ).map(([mode, label, Icon]) => (
            <button
              key={mode}
              type="button"
              aria-pressed={props.view === mode}
              className={`${control} ${props.view === mode ? 'bg-accent/15 text-accent' : 'bg-dark-700/50 text-dark-200 hover:bg-dark-600'}`}
              onClick={() => props.onView(mode)}
            >
              <Icon className="size-4" aria-hidden="true" />
              {label}
            </button>
          ))}
        </div>
      </div>
      <div className="flex flex-wrap items-center gap-2 text-xs text-dark-300">
        <span aria-live="polite" className="mr-auto">
          {props.shown === props.total ? `${props.total} shown` : `${props.shown} of ${props.total} shown`}
          {selectedCount > 0 && ` · ${selectedCount} selected`}
        </span>
        <button type="button" className={quiet} disabled={props.shown === 0} onClick={props.onSelectShown}>
          {props.allShownSelected && props.shown > 0 ? 'Select none' : 'Select shown'}
        </button>
        {selectedCount > 0 && (
          <>
            <button
              type="button"
              className={`${control} bg-success/20 text-success hover:bg-success/30`}
              disabled={props.busy || props.startBlocked !== undefined}
              title={props.startBlocked}
              aria-busy={props.waiting === 'start' || undefined}
              onClick={props.onStartSelected}
            >
              <Play className="size-3.5" fill="currentColor" aria-hidden="true" />
              Start selected
            </button>
            <button
              type="button"
              className={`${control} bg-danger/20 text-danger-text hover:bg-danger/30`}
              disabled={props.busy}
              aria-busy={props.waiting === 'stop' || undefined}
              onClick={props.onStopSelected}
            >
              <Square className="size-3.5" fill="currentColor" aria-hidden="true" />
              Stop selected
            </button>
            <button type="button" className={quiet} onClick={props.onClearSelection}>
              <X className="size-3.5" aria-hidden="true" />
              Clear selection
            </button>
          </>
        )}
      </div>
    </div>
  )
})

/** Drawn again only when one of its props changes, not for every camera report. */
export const Toolbar = memo(ToolbarView)
