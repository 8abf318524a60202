// What the page's long tasks were made of, read from a Chrome trace taken through
// the DevTools protocol (measure.mjs with TRACE=1).

const categories = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink', 'toplevel', 'v8.execute']

/** Starts tracing on `cdp`; the returned function ends it and resolves to the trace events. */
export async function startTrace(cdp) {
  const events = []
  const onData = ({ value }) => events.push(...value)
  cdp.on('Tracing.dataCollected', onData)
  await cdp.send('Tracing.start', { transferMode: 'ReportEvents', traceConfig: { includedCategories: categories } })
  return async () => {
    const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve))
    await cdp.send('Tracing.end')
    await complete
    cdp.off('Tracing.dataCollected', onData)
    return events
  }
}

// The event inside a task that says what it was, and the name it is shown under. A frame
// (style, layout, paint) may also run animation callbacks and fire events: it counts as
// rendering.
const kinds = [
  ['WebFrameWidgetImpl::UpdateLifecycle', () => 'rendering'],
  ['EventDispatch', (e) => `event ${e.args?.data?.type ?? ''}`.trim()],
  ['TimerFire', () => 'timer'],
  ['MessagePort::Accept', () => 'scheduled script'],
  ['SimpleWatcher::OnHandleReady', () => 'network data'],
  ['RunMicrotasks', () => 'promise callbacks'],
]

/**
 * The main thread's tasks over `overMs`, each with when it began (s from the first task),
 * its wall and CPU time, what started it and the trace events it spent most time in.
 */
export function longTaskBreakdown(events, overMs = 50) {
  // The page's main thread: the renderer main thread with the most events.
  const mains = new Set(events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`))
  const counts = new Map()
  for (const e of events) {
    const key = `${e.pid}:${e.tid}`
    if (mains.has(key) && e.ph === 'X') counts.set(key, (counts.get(key) ?? 0) + 1)
  }
  const main = [...counts].sort((a, b) => b[1] - a[1])[0]?.[0]
  const slices = events
    .filter((e) => e.ph === 'X' && e.dur !== undefined && `${e.pid}:${e.tid}` === main)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur)
  // Outermost tasks only (a task may hold nested ones).
  const tasks = []
  let end = -Infinity
  for (const e of slices) {
    if (e.name !== 'ThreadControllerImpl::RunTask' || e.ts < end) continue
    tasks.push(e)
    end = e.ts + e.dur
  }
  const first = tasks[0]?.ts ?? 0
  const result = []
  let from = 0
  for (const task of tasks) {
    if (task.dur <= overMs * 1000) continue
    while (from < slices.length && slices[from].ts < task.ts) from++
    const inside = []
    for (let i = from; i < slices.length && slices[i].ts < task.ts + task.dur; i++) {
      if (slices[i] !== task && slices[i].ts + slices[i].dur <= task.ts + task.dur) inside.push(slices[i])
    }
    // Self time by event name: each event's time less that of the events directly in it.
    const self = new Map()
    const stack = []
    for (const e of inside) {
      while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop()
      if (stack.length) self.set(stack.at(-1).name, (self.get(stack.at(-1).name) ?? 0) - e.dur)
      self.set(e.name, (self.get(e.name) ?? 0) + e.dur)
      stack.push(e)
    }
    let kind = 'other'
    for (const [name, label] of kinds) {
      const e = inside.find((x) => x.name === name)
      if (e) {
        kind = label(e)
        break
      }
    }
    result.push({
      at: (task.ts - first) / 1e6,
      wallMs: task.dur / 1000,
      cpuMs: (task.tdur ?? task.dur) / 1000,
      kind,
      top: [...self]
        .filter(([name]) => name !== 'ThreadControllerImpl::RunTask')
        .sort((a, b) => b[1] - a[1])
        .slice(0, 4)
        .map(([name, us]) => [name, us / 1000]),
    })
  }
  return result
}
