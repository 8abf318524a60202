import { describe, expect, it } from 'vitest'
import { parseRoute } from './route'

describe('parseRoute', () => {
  it.each([
    ['/', { view: 'cameras' }],
    ['/takes', { view: 'takes' }],
    ['/takes/', { view: 'takes' }],
    ['/takes/12', { view: 'take', id: 12 }],
    ['/takes/12/', { view: 'take', id: 12 }],
    // Anything else is the cameras page, as the hub serves the page for every path.
    ['/takes/x', { view: 'cameras' }],
    ['/takes/12/more', { view: 'cameras' }],
    ['/cameras/cam-01', { view: 'cameras' }],
  ])('%s', (path, route) => {
    expect(parseRoute(path)).toEqual(route)
  })
})
