// Measures the dashboard in headless chromium; run through bench/dashboard.sh,
// which starts the hub, the broker and the simulated nodes.
import { cpus, loadavg } from 'node:os'
import { createRequire } from 'node:module'
import { longTaskBreakdown, startTrace } from './trace.mjs'

const require = createRequire(new URL('../../web/package.json', import.meta.url))
const { chromium } = require('playwright-core')

const url = process.env.BENCH_URL
const cameras = Number(process.env.BENCH_CAMERAS ?? 40)
const windowSec = Number(process.env.WINDOW ?? 30)
const runs = Number(process.env.RUNS ?? 3)
// TRACE=1: also say what each long task was made of, from a Chrome trace of the window
// (tracing costs the page some time: take the counts from runs without it).
const tracing = process.env.TRACE === '1'
const slowdown = 4
// A slow phone link: 1.6 Mbit/s down, 750 kbit/s up, 150 ms round trip.
const slowLink = { offline: false, latency: 150, downloadThroughput: 200_000, uploadThroughput: 93_750 }

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
})

/** A fresh context (empty cache) and its page with a DevTools session. */
async function freshPage(viewport) {
  const context = await browser.newContext({ viewport })
  const page = await context.newPage()
  const cdp = await context.newCDPSession(page)
  return { context, page, cdp }
}

// Cold load: every response's bytes on the wire (headers and body), how the
// body was encoded, and when the first camera was in the document and painted.
async function coldLoad(throttled) {
  const { context, page, cdp } = await freshPage({ width: 375, height: 800 })
  page.setDefaultTimeout(180_000)
  await cdp.send('Network.enable')
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true })
  if (throttled) {
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown })
    await cdp.send('Network.emulateNetworkConditions', slowLink)
  }
  const responses = new Map()
  cdp.on('Network.responseReceived', ({ requestId, response }) => {
    responses.set(requestId, {
      url: response.url,
      encoding: response.headers['content-encoding'] ?? response.headers['Content-Encoding'] ?? '-',
      cache: response.headers['cache-control'] ?? response.headers['Cache-Control'] ?? '-',
    })
  })
  const finished = new Map()
  cdp.on('Network.loadingFinished', ({ requestId, encodedDataLength }) => finished.set(requestId, encodedDataLength))
  await page.addInitScript(() => {
    window.__firstCard = new Promise((resolve) => {
      new MutationObserver((_, observer) => {
        if (!document.querySelector('article, ul[aria-label="Cameras"] > li')) return
        observer.disconnect()
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now())))
      }).observe(document, { childList: true, subtree: true })
    })
  })
  await page.goto(url, { waitUntil: 'load' })
  const firstCard = await page.evaluate(() => window.__firstCard)
  // Everything the first screen needs: the fonts too (the event stream never goes idle).
  await page.evaluate(() => document.fonts.ready)
  await page.waitForTimeout(1000)
  const files = [...responses]
    .filter(([id]) => finished.has(id) && !responses.get(id).url.includes('/events/stream'))
    .map(([id, r]) => ({ ...r, bytes: finished.get(id) }))
  await context.close()
  return { firstCard, files, total: files.reduce((sum, f) => sum + f.bytes, 0) }
}

// Whether the page lists `n` cameras (the header's count) and shows the first of them.
// A large rig has only the rows on screen in the page.
function allListed(n) {
  const count = Number(document.querySelector('header p b')?.textContent ?? 0)
  return count >= n && document.querySelector('article, ul[aria-label="Cameras"] > li[data-camera-id]') !== null
}

// Long tasks while `cameras` cameras report once a second, at 4x slowdown;
// with `input` 'click', a card's checkbox is also clicked every 2.5 s; with
// 'scroll', the page moves down a screen every second (back to the top at the end).
async function longTasks(view, input) {
  const clicking = input === true || input === 'click'
  const scrolling = input === 'scroll'
  const { context, page, cdp } = await freshPage({ width: 1440, height: 900 })
  page.setDefaultTimeout(120_000)
  await page.addInitScript((mode) => {
    localStorage.setItem('corvane.view', mode)
    window.__long = []
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__long.push(e.duration)
    }).observe({ type: 'longtask' })
  }, view)
  await page.goto(url)
  await page.waitForFunction(allListed, cameras)
  await page.locator('header').getByText('Live', { exact: true }).waitFor()
  await page.waitForTimeout(2000)
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown })
  await page.evaluate(() => (window.__long = []))
  const endTrace = tracing ? await startTrace(cdp) : null
  // Clicks answered while the reports come in: a card's checkbox, to the next frame.
  const clicks = []
  const started = Date.now()
  while (Date.now() - started < windowSec * 1000) {
    if (scrolling) {
      await page.waitForTimeout(1000)
      await page.evaluate(() => {
        const bottom = window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2
        window.scrollTo({ top: bottom ? 0 : window.scrollY + window.innerHeight * 0.9 })
      })
      continue
    }
    await page.waitForTimeout(2500)
    if (!clicking) continue
    // A card's checkbox, clicked in the page and timed to the next frame.
    const ms = await page.evaluate(
      (i) =>
        new Promise((resolve) => {
          const boxes = document.querySelectorAll('input[type="checkbox"]')
          const el = boxes[i % boxes.length]
          const t0 = performance.now()
          el.click()
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0)))
        }),
      clicks.length,
    )
    clicks.push(ms)
  }
  const long = await page.evaluate(() => window.__long)
  const breakdown = endTrace ? longTaskBreakdown(await endTrace()) : []
  await context.close()
  return { long, clicks, breakdown }
}

const kb = (n) => `${(n / 1000).toFixed(1)} KB`
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length ? `median ${s[Math.floor(s.length / 2)].toFixed(0)} ms, max ${s[s.length - 1].toFixed(0)} ms` : 'none'
}

// Figures from a busy machine are slower than the page: say how busy it was.
const load = () => `load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`
console.log(`Machine: ${load()}`)

// The case bench/dashboard.sh asks for: all (a 40-camera rig), take (its take case
// alone) or large (a rig of hundreds of cameras).
const benchCase = process.env.BENCH_CASE ?? 'all'
const all = benchCase === 'all'
if (all) {
  const plain = await coldLoad(false)
  console.log(`Cold load (fresh cache, 375 px), bytes on the wire incl. headers: ${kb(plain.total)}`)
  for (const f of plain.files) {
    console.log(`  ${kb(f.bytes).padStart(9)}  ${f.encoding.padEnd(5)} ${new URL(f.url).pathname.padEnd(58)} ${f.cache}`)
  }
  const firsts = []
  for (let i = 0; i < runs; i++) firsts.push((await coldLoad(true)).firstCard)
  console.log(`Time to first camera, cold, 4x CPU slowdown, 1.6 Mbit/s + 150 ms: ${firsts.map((t) => `${t.toFixed(0)} ms`).join(', ')}`)
}

// Prints one case's figures and, when tracing, what its long tasks were made of.
function report(label, { long, clicks, breakdown }) {
  const over = long.filter((d) => d > 50)
  console.log(
    `${cameras} cameras at 1 report/s, ${label}, 4x CPU slowdown, ${windowSec} s: ` +
      `${long.length} long tasks (${over.length} over 50 ms; ${stats(long)})` +
      (clicks.length ? `; clicks to next frame: ${stats(clicks)}` : ''),
  )
  for (const t of breakdown) {
    const top = t.top.map(([name, ms]) => `${name} ${ms.toFixed(0)}`).join(', ')
    console.log(`  at ${t.at.toFixed(1).padStart(5)} s: ${t.wallMs.toFixed(0)} ms (CPU ${t.cpuMs.toFixed(0)} ms), ${t.kind}: ${top}`)
  }
}

// The reports alone first, then with clicks (whose own tasks count too).
if (all) {
  for (const [view, clicking] of [['cards', false], ['list', false], ['cards', true], ['list', true]]) {
    report(`${view}, ${clicking ? 'a click every 2.5 s' : 'no input'}`, await longTasks(view, clicking))
  }
}
// A large rig's load at 4x slowdown (the link unthrottled: the long tasks are the page's
// own): its long tasks from the start until 3 s after every camera is listed, and when
// the first camera was painted.
async function largeLoad() {
  const { context, page, cdp } = await freshPage({ width: 1440, height: 900 })
  page.setDefaultTimeout(180_000)
  await cdp.send('Network.enable')
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true })
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown })
  await page.addInitScript(() => {
    window.__long = []
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__long.push(e.duration)
    }).observe({ type: 'longtask', buffered: true })
    window.__firstCard = new Promise((resolve) => {
      new MutationObserver((_, observer) => {
        if (!document.querySelector('article, ul[aria-label="Cameras"] > li[data-camera-id]')) return
        observer.disconnect()
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now())))
      }).observe(document, { childList: true, subtree: true })
    })
  })
  const endTrace = tracing ? await startTrace(cdp) : null
  await page.goto(url)
  const firstCard = await page.evaluate(() => window.__firstCard)
  await page.waitForFunction(allListed, cameras)
  await page.waitForTimeout(3000)
  const long = await page.evaluate(() => window.__long)
  const drawn = await page.evaluate(() => document.querySelectorAll('[data-camera-id]').length)
  const breakdown = endTrace ? longTaskBreakdown(await endTrace()) : []
  await context.close()
  return { firstCard, long, drawn, breakdown }
}

if (benchCase === 'large') {
  const firsts = []
  for (let i = 0; i < runs; i++) {
    const { firstCard, long, drawn, breakdown } = await largeLoad()
    firsts.push(firstCard)
    const over = long.filter((d) => d > 50)
    console.log(
      `${cameras} cameras, load ${i + 1}, 4x CPU slowdown: first camera at ${firstCard.toFixed(0)} ms, ` +
        `${drawn} drawn; ${long.length} long tasks (${over.length} over 50 ms; ${stats(long)})`,
    )
    for (const t of breakdown) {
      const top = t.top.map(([name, ms]) => `${name} ${ms.toFixed(0)}`).join(', ')
      console.log(`  at ${t.at.toFixed(1).padStart(5)} s: ${t.wallMs.toFixed(0)} ms (CPU ${t.cpuMs.toFixed(0)} ms), ${t.kind}: ${top}`)
    }
  }
  for (const [view, input] of [['cards', false], ['list', false], ['cards', 'scroll'], ['list', 'scroll']]) {
    report(`${view}, ${input === 'scroll' ? 'a screen scrolled every second' : 'no input'}`, await longTasks(view, input))
  }
}

// With a take running (a hub that has takes): the take bar's count and clock on top.
const hasTakes = benchCase !== 'large' && (await fetch(`${url}/api/v1/takes`)).status === 200
if (hasTakes) {
  const started = await fetch(`${url}/api/v1/takes`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: 'Bench', force: true }),
  })
  const take = await started.json()
  for (const view of ['cards', 'list']) report(`${view}, a take running, no input`, await longTasks(view, false))
  if (started.ok) await fetch(`${url}/api/v1/takes/${take.id}/stop`, { method: 'POST' })
} else if (benchCase !== 'large') {
  console.log('The hub has no takes: no figures with a take running')
}
console.log(`Machine at the end: ${load()}`)
await browser.close()
