import { describe, expect, it } from 'vitest'
import { gridColumns, rowOffsets, rowsInView, spacers } from './cameraWindow'

const ids = (n: number) => Array.from({ length: n }, (_, i) => `cam-${i + 1}`)

describe('rowOffsets', () => {
  it.each([
    // [case, count, columns, measured heights, estimate, gap, offsets]
    ['nothing measured: the estimate', 3, 1, {}, 50, 0, [0, 50, 100, 150]],
    ['a row is as high as its tallest item', 4, 2, { 'cam-1': 100, 'cam-2': 120 }, 200, 10, [0, 130, 260]],
    ['unmeasured rows take the mean of the measured', 3, 1, { 'cam-1': 40, 'cam-3': 60 }, 500, 0, [0, 40, 90, 150]],
    ['a last row that is not full', 5, 2, {}, 10, 2, [0, 12, 24, 36]],
    ['no cameras', 0, 4, {}, 10, 2, [0]],
  ])('%s', (_, count, columns, measured, estimate, gap, expected) => {
    const heights = new Map(Object.entries(measured as Record<string, number>))
    expect(rowOffsets(ids(count as number), columns as number, heights, estimate as number, gap as number)).toEqual(expected)
  })
})

describe('rowsInView and spacers', () => {
  // Ten rows of 100 px with a 10 px gap: row r spans [110 r, 110 r + 100).
  const offsets = Array.from({ length: 11 }, (_, r) => r * 110)

  it.each([
    // [case, top, bottom, step, rows]
    ['the top of the page', 0, 250, 1, [0, 3]],
    ['a row only partly in view counts', 205, 215, 1, [1, 2]],
    ['widened to whole runs', 340, 450, 2, [2, 6]],
    ['past the end: the last row', 5000, 6000, 1, [9, 10]],
    ['above the collection: the first rows', -900, 50, 4, [0, 4]],
    ['runs stop at the last row', 900, 1200, 4, [8, 10]],
  ])('%s', (_, top, bottom, step, rows) => {
    expect(rowsInView(offsets, top as number, bottom as number, step as number)).toEqual(rows)
  })

  it('leaves the drawn rows where they would be with every row drawn', () => {
    // Rows 3..6 drawn: above them rows 0..2 and their gaps but the one the grid adds
    // after the space; below them rows 6..9 without the gap after the last.
    const [above, below] = spacers(offsets, [3, 6], 10)
    expect(above + 10).toBe(offsets[3])
    expect(offsets[6] + below).toBe(offsets[10] - 10)
    expect(spacers(offsets, [0, 10], 10)).toEqual([0, 0])
    expect(rowsInView([0], 0, 100, 1)).toEqual([0, 0])
  })
})

describe('gridColumns', () => {
  it.each([
    [375, 1],
    [639, 1],
    [640, 2],
    [1023, 2],
    [1024, 3],
    [1279, 3],
    [1280, 4],
    [2560, 4],
  ])('%i px: %i columns', (width, columns) => {
    expect(gridColumns(width)).toBe(columns)
  })
})
