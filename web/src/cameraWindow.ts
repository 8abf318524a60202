/**
 * The arithmetic of a long camera grid or list drawn only where it can be seen: rows of
 * `columns` items, each row as high as its tallest measured item (or an estimate until
 * one is measured), and which rows fall in the part of the page in view.
 */

/** From how many shown cameras the page draws only the rows near the screen. */
export const WINDOW_FROM = 100

/** How far past the screen, above and below, rows are drawn (a share of the screen's height). */
export const OVERSCAN = 0.75

/** Rows come and go in runs of this many, so a short scroll draws nothing new. */
export const ROW_STEP = { grid: 2, list: 8 } as const

/** A row's height before any item in it has been measured (px). */
export const ROW_ESTIMATE = { grid: 236, list: 54 } as const

/** The space between rows (px): the grid's gap-4; the list's rows touch. */
export const ROW_GAP = { grid: 16, list: 0 } as const

export type WindowLayout = keyof typeof ROW_STEP

/** Columns of the card grid at a window width, as its classes lay it out (sm, lg, xl). */
export function gridColumns(width: number): number {
  return width >= 1280 ? 4 : width >= 1024 ? 3 : width >= 640 ? 2 : 1
}

/**
 * Where each row begins, from the top of the collection (px), and one more entry: where a
 * row after the last would begin. A row is as high as its tallest measured item; rows with
 * none measured get the mean of the measured rows, or `estimate` when there is none yet.
 */
export function rowOffsets(
  ids: readonly string[],
  columns: number,
  heights: ReadonlyMap<string, number>,
  estimate: number,
  gap: number,
): number[] {
  const rows = Math.ceil(ids.length / columns)
  const measured: (number | undefined)[] = []
  let sum = 0
  let count = 0
  for (let row = 0; row < rows; row++) {
    let tallest: number | undefined
    for (let i = row * columns; i < Math.min(ids.length, (row + 1) * columns); i++) {
      const h = heights.get(ids[i])
      if (h !== undefined && (tallest === undefined || h > tallest)) tallest = h
    }
    measured.push(tallest)
    if (tallest !== undefined) {
      sum += tallest
      count++
    }
  }
  const guess = count > 0 ? sum / count : estimate
  const offsets = [0]
  for (let row = 0; row < rows; row++) offsets.push(offsets[row] + (measured[row] ?? guess) + gap)
  return offsets
}

/**
 * The rows to draw, [first, end), for a view from `top` to `bottom` (px from the top of
 * the collection): every row that reaches into it, widened to whole runs of `step` rows.
 */
export function rowsInView(offsets: readonly number[], top: number, bottom: number, step: number): [number, number] {
  const rows = offsets.length - 1
  if (rows <= 0) return [0, 0]
  // The first row that ends below `top`, then the first that begins at or below `bottom`.
  let first = 0
  while (first < rows - 1 && offsets[first + 1] <= top) first++
  let end = first
  while (end < rows && offsets[end] < bottom) end++
  end = Math.max(end, first + 1)
  const from = Math.floor(first / step) * step
  return [from, Math.min(rows, Math.ceil(end / step) * step)]
}

/** The blank space standing for the rows above and below those drawn (px). */
export function spacers(offsets: readonly number[], [first, end]: readonly [number, number], gap: number): [number, number] {
  const rows = offsets.length - 1
  const above = first > 0 ? offsets[first] - gap : 0
  const below = end < rows ? offsets[rows] - gap - offsets[end] : 0
  return [Math.max(0, above), Math.max(0, below)]
}
