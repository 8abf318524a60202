import { Clapperboard, LayoutGrid } from 'lucide-react'
import { memo } from 'react'
import { followLink, takesPath, type Route } from '../route'

const link =
  'inline-flex min-h-11 items-center gap-1.5 rounded-md px-3 text-xs font-medium transition-colors duration-150'

/** The page's two views: the cameras and the takes. */
export const ViewNav = memo(function ViewNav({ view }: { view: Route['view'] }) {
  const items = [
    ['/', 'Cameras', LayoutGrid, view === 'cameras'],
    [takesPath, 'Takes', Clapperboard, view !== 'cameras'],
  ] as const
  return (
    <nav aria-label="Views" className="mb-4 flex gap-1">
      {items.map(([to, label, Icon, current]) => (
        <a
          key={to}
          href={to}
          aria-current={current ? 'page' : undefined}
          className={`${link} ${current ? 'bg-accent/15 text-accent' : 'bg-dark-700/50 text-dark-200 hover:bg-dark-600 hover:text-dark-100'}`}
          onClick={(event) => followLink(event, to)}
        >
          <Icon className="size-4" aria-hidden="true" />
          {label}
        </a>
      ))}
    </nav>
  )
})
