// The dashboard in headless chromium against the real hub, a real broker and
// simulated camera nodes; run through scripts/test-e2e, which starts them.
//
// Cameras present from the start: cam-01..cam-03 (one simulator) and gone-01,
// whose heartbeats stop at once so that the hub reports it offline about two
// minutes in. The tests run in order and share the hub; the broker is
// stopped in the last groups. The API key group runs a second hub of its own,
// with api_key set, on the same broker.
import assert from 'node:assert/strict'
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { extname, join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { gzipSync } from 'node:zlib'
import {
  axeViolations,
  card,
  cardIds,
  env,
  eventually,
  launchBrowser,
  listenForCommands,
  openPage,
  startBroker,
  startHub,
  startNodes,
  startNodesOn,
  stopBroker,
} from './harness.mjs'

const START_IDS = ['cam-01', 'cam-02', 'cam-03', 'gone-01']

// Cards come in the camera list's order (by id). A camera whose status event
// overtakes the list on a busy machine is already on the page when the list
// arrives and keeps its place in front; the rest follow in the list's order.
function assertListOrder(ids, listed) {
  assert.deepEqual([...ids].sort(), [...listed].sort())
  for (let ahead = 0; ahead < ids.length; ahead++) {
    const early = ids.slice(0, ahead)
    const rest = listed.filter((id) => !early.includes(id))
    if (JSON.stringify(ids.slice(ahead)) === JSON.stringify(rest)) return
  }
  assert.deepEqual(ids, listed)
}
const report = []

let context
let page // the operator's page, shared by the tests in order
let commands
let lateNodes
let keyNodes
let keyedHub
let offline // resolves with what the watching page saw when gone-01 went offline
let watcher
const extraNodes = [] // more simulated nodes, stopped at the end

// Records when the first card is in the document and the next frame starts,
// and the largest contentful paint, for the paint report.
function paintProbe() {
  window.__paint = {}
  new MutationObserver((_, observer) => {
    if (!document.querySelector('article')) return
    observer.disconnect()
    window.__paint.cardInserted = performance.now()
    requestAnimationFrame(() => (window.__paint.cardFrame = performance.now()))
  }).observe(document, { childList: true, subtree: true })
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__paint.lcp = entry.startTime
  }).observe({ type: 'largest-contentful-paint', buffered: true })
}

async function paintTimes(target) {
  await target.waitForFunction(() => window.__paint?.cardFrame !== undefined)
  return target.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0]
    const fcp = performance.getEntriesByName('first-contentful-paint')[0]
    return {
      fcp: fcp?.startTime,
      domContentLoaded: nav.domContentLoadedEventEnd,
      load: nav.loadEventEnd,
      firstCard: window.__paint.cardFrame,
      lcp: window.__paint.lcp,
    }
  })
}

const ms = (value) => (value === undefined ? 'n/a' : `${value.toFixed(0)} ms`)

function reportPaint(label, t) {
  report.push(
    `${label}: first-contentful-paint ${ms(t.fcp)}, DOMContentLoaded ${ms(t.domContentLoaded)}, ` +
      `load ${ms(t.load)}, frame with the first card ${ms(t.firstCard)}, largest contentful paint ${ms(t.lcp)}`,
  )
}

function reportPayload() {
  const kib = (n) => `${(n / 1024).toFixed(1)} KiB`
  const files = []
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      // Pre-compressed copies (.gz, .br) are other encodings of a file listed already.
      if (name.startsWith('.') || /\.(gz|br)$/.test(name)) continue
      const path = join(dir, name)
      if (statSync(path).isDirectory()) walk(path)
      else files.push(path)
    }
  }
  walk(env.dist)
  const kinds = { '.js': 'script', '.css': 'stylesheet', '.html': 'page', '.woff2': 'font' }
  let total = 0
  report.push('Embedded dashboard (cmd/server/src/dist):')
  for (const path of files.sort()) {
    const bytes = readFileSync(path)
    total += bytes.length
    const ext = extname(path)
    const stored = (suffix) => (statSync(path + suffix, { throwIfNoEntry: false })?.size ?? 0)
    const gz =
      ext === '.woff2'
        ? ''
        : `, ${kib(gzipSync(bytes, { level: 9 }).length)} gzipped` +
          (stored('.br') ? `, ${kib(stored('.br'))} as the stored .br` : '')
    report.push(
      `  ${(kinds[ext] ?? 'other').padEnd(10)} ${path.slice(env.dist.length + 1).padEnd(58)} ` +
        `${String(bytes.length).padStart(8)} B  ${kib(bytes.length)}${gz}`,
    )
  }
  report.push(`  total ${files.length} files, ${total} B, ${kib(total)}`)
}

before(async () => {
  context = await launchBrowser()
  context.setDefaultTimeout(20_000)
  commands = await listenForCommands()

  // A page that stays open until the hub reports gone-01 offline. It keeps
  // the card's last online values and snapshots the card at the first poll
  // that finds it offline, whatever the other tests do meanwhile.
  watcher = await openPage(context)
  await watcher.goto(env.baseUrl)
  await card(watcher, 'gone-01').waitFor()
  offline = watcher
    .waitForFunction(
      (id) => {
        const el = [...document.querySelectorAll('article')].find((a) =>
          a.innerText.includes(id),
        )
        if (!el) return false
        // The readings an offline event must not wipe: battery, video
        // setting and mode (the event itself carries none of them).
        const rows = el.innerText.split('\n').map((row) => row.trim())
        const state = {
          battery: rows[rows.indexOf('Battery') + 1],
          video: rows.find((row) => / · \d+ FPS$/.test(row)),
          mode: rows.find((row) => row === 'video'),
        }
        if (!el.querySelector('[aria-label="Camera offline"]')) {
          window.__lastOnline = state
          return false
        }
        const style = getComputedStyle(el)
        return {
          at: Date.now(),
          before: window.__lastOnline,
          after: state,
          outline: style.borderTopStyle,
          text: el.innerText,
          record: el.querySelector('button[aria-label^="Record "]')?.disabled,
        }
      },
      'gone-01',
      { polling: 100, timeout: 200_000 },
    )
    .then((handle) => handle.jsonValue())
  offline.catch(() => {}) // awaited by its test
}, { timeout: 120_000 })

after(async () => {
  reportPayload()
  writeFileSync(join(env.artifacts, 'e2e-report.txt'), report.join('\n') + '\n')
  await lateNodes?.stop()
  for (const nodes of extraNodes) await nodes.stop()
  await keyNodes?.stop()
  await keyedHub?.stop()
  await commands?.close()
  await context?.close()
})

describe('camera cards', () => {
  test('cameras registered before the page loads come from the list, in id order', async () => {
    page = await openPage(context)
    await page.addInitScript(paintProbe)
    await page.goto(env.baseUrl)
    await card(page, 'gone-01').waitFor()
    reportPaint('Cold load (fresh profile)', await paintTimes(page))

    assertListOrder(await cardIds(page), START_IDS)
    await page.locator('header').getByText('Live', { exact: true }).waitFor()
    assert.match(await page.locator('header p').innerText(), /^4 cameras · 4 online · 0 recording$/)

    const rear = card(page, 'cam-02')
    assert.equal(await rear.getByRole('heading').innerText(), 'Rear')
    await rear.getByRole('img', { name: 'Camera online' }).waitFor()
    assert.match(await rear.innerText(), /\b(4K|2\.7K|1080p) · \d+ FPS\b/)
    assert.match(await rear.getByRole('progressbar').getAttribute('aria-label'), /^Battery \d+%$/)

    await page.reload()
    await card(page, 'gone-01').waitFor()
    reportPaint('Warm reload', await paintTimes(page))
  })

  test('a camera registering after the page loaded appears at the end with its first status', async () => {
    await page.locator('header').getByText('Live', { exact: true }).waitFor()
    lateNodes = startNodes('--prefix', 'alpha', '--cameras', '1')
    const late = card(page, 'alpha-01')
    await late.waitFor()

    const ids = await cardIds(page)
    assert.equal(ids.at(-1), 'alpha-01')
    assertListOrder(ids.slice(0, -1), START_IDS)
    await late.getByRole('img', { name: 'Camera online' }).waitFor()
    assert.match(await late.innerText(), /\b(4K|2\.7K|1080p) · \d+ FPS\b/)
    assert.match(await page.locator('header p').innerText(), /^5 cameras · /)

    // After a reload the list puts it in id order.
    await page.reload()
    await card(page, 'alpha-01').waitFor()
    assertListOrder(await cardIds(page), ['alpha-01', ...START_IDS])
  })
})

describe('recording commands', () => {
  test('Record sends start_recording and the card shows REC with the next status; Stop undoes it', async () => {
    const rear = card(page, 'cam-02')
    await rear.getByText('IDLE', { exact: true }).waitFor()
    commands.clear()

    await rear.getByRole('button', { name: 'Record Rear' }).click()
    await commands.waitUntil((seen) => seen.length > 0)
    await rear.getByText('REC', { exact: true }).waitFor()
    await rear.getByRole('img', { name: 'Recording in progress' }).waitFor()
    assert.deepEqual(commands.seen, [{ cameraId: 'cam-02', command: 'start_recording' }])
    assert.match(await page.locator('header p').innerText(), / · 1 recording$/)

    commands.clear()
    await rear.getByRole('button', { name: 'Stop Rear' }).click()
    await rear.getByText('IDLE', { exact: true }).waitFor()
    assert.deepEqual(commands.seen, [{ cameraId: 'cam-02', command: 'stop_recording' }])
    await rear.getByRole('button', { name: 'Record Rear' }).waitFor()
  })

  test('Start All and Stop All send the command to every camera on the page', async () => {
    const ids = await cardIds(page)
    assert.equal(ids.length, 5)
    const sorted = (seen) => seen.map((c) => `${c.cameraId} ${c.command}`).sort()

    for (const [button, command, tag, report] of [
      ['Start recording on all cameras', 'start_recording', 'REC', 'Start All: 5 of 5 recording'],
      ['Stop recording on all cameras', 'stop_recording', 'IDLE', 'Stop All: 5 of 5 stopped'],
    ]) {
      commands.clear()
      await page.getByTitle(button).click()
      if (command === 'stop_recording') {
        // Stop All asks first.
        const confirm = page.getByRole('alertdialog', { name: 'Stop all recordings?' })
        await confirm.waitFor()
        await page.waitForTimeout(300)
        assert.equal(commands.seen.length, 0, 'nothing sent before the answer')
        await confirm.getByRole('button', { name: 'Stop all' }).click()
      }
      await commands.waitUntil((seen) => seen.length >= ids.length)
      assert.deepEqual(sorted(commands.seen), ids.map((id) => `${id} ${command}`).sort())
      // Every node obeys and reports at once.
      for (const id of ids) await card(page, id).getByText(tag, { exact: true }).waitFor()
      assert.equal(commands.seen.length, ids.length, 'one command per camera')
      // The page reports what the cameras did, once each has shown it.
      const status = page.getByRole('status').filter({ hasText: report })
      await status.waitFor()
      assert.equal(await status.innerText(), report)
      if (command === 'start_recording') {
        await page.screenshot({ path: join(env.artifacts, 'start-all-result.png') })
      }
    }
  })
})

describe('history dialog', () => {
  test('lists the camera’s samples newest first, ignores clicks inside and closes with Escape', async () => {
    const asked = page.waitForRequest((r) => r.url().includes('/api/v1/cameras/cam-01?'))
    await card(page, 'cam-01').getByRole('button', { name: 'History Front' }).click()
    const dialog = page.getByRole('dialog', { name: 'History for Front' })
    await dialog.waitFor()
    assert.equal(await dialog.getByRole('heading').innerText(), 'History — Front')
    const rows = dialog.locator('li')
    await rows.first().waitFor()
    const url = (await asked).url()

    // The dialog holds the samples the API had when it asked, newest first;
    // the API may have newer ones by now, and live reports may have come in.
    const shown = await rows.locator('time').evaluateAll((els) => els.map((e) => e.dateTime))
    const detail = await (await page.request.get(url)).json()
    const stored = detail.history.map((h) => h.recorded_at)
    // Newest first; the rows from the answer are a run of the stored samples (live
    // rows added on top may carry the report's own time).
    const times = shown.map((t) => Date.parse(t))
    assert.ok(times.every((t, i) => i === 0 || t <= times[i - 1]), `newest first: ${shown}`)
    const fetched = shown.filter((t) => stored.includes(t))
    assert.ok(fetched.length >= shown.length - 3, `rows shown are stored: ${shown} / ${stored}`)
    const first = stored.indexOf(fetched[0])
    assert.deepEqual(fetched, stored.slice(first, first + fetched.length))
    assert.match(
      await dialog.getByTestId('history-footer').innerText(),
      new RegExp(`^${shown.length} samples from .+ to .+ \\(\\d+[smhd]( \\d+[smh])?\\)`),
    )
    // Start All and Stop All left samples of both kinds.
    const texts = await rows.allInnerTexts()
    assert.ok(texts.some((t) => /\bREC\b/.test(t)), 'a recording sample')
    assert.ok(texts.some((t) => /\bIDLE\b/.test(t)), 'an idle sample')
    assert.ok(texts.every((t) => /\bOnline\b/.test(t) && /\d+%/.test(t) && /\d+m left/.test(t)))

    await page.setViewportSize({ width: 1024, height: 800 })
    await page.screenshot({ path: join(env.artifacts, 'history-1024.png') })
    await page.setViewportSize({ width: 1280, height: 800 })

    await dialog.getByRole('heading').click()
    await dialog.locator('li').first().click()
    assert.equal(await dialog.isVisible(), true, 'a click inside the panel keeps it open')

    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })

    // A click on the backdrop outside the panel closes it too.
    await card(page, 'cam-01').getByRole('button', { name: 'History Front' }).click()
    await dialog.waitFor()
    await page.mouse.click(5, 400)
    await dialog.waitFor({ state: 'detached' })
  })
})

describe('appearance', () => {
  test('the grid has 1, 2, 3 and 4 columns from 0, 640, 1024 and 1280 px', async () => {
    const columns = () =>
      page
        .locator('article')
        .first()
        .evaluate((el) => getComputedStyle(el.parentElement).gridTemplateColumns.split(' ').length)
    const cases = [
      [375, 1],
      [639, 1],
      [640, 2],
      [1023, 2],
      [1024, 3],
      [1279, 3],
      [1280, 4],
      [1440, 4],
    ]
    for (const [width, expected] of cases) {
      await page.setViewportSize({ width, height: 900 })
      assert.equal(await columns(), expected, `columns at ${width} px`)
      // The header's buttons say what they do at every width.
      const label = page.locator('header').getByText('Start All', { exact: true })
      assert.equal(await label.isVisible(), true, `Start All label at ${width} px`)
    }
  })

  test('screenshots at 375, 1024 and 1440 px', async () => {
    for (const width of [375, 1024, 1440]) {
      await page.setViewportSize({ width, height: 900 })
      await page.evaluate(() => document.fonts.ready)
      await page.screenshot({ path: join(env.artifacts, `dashboard-${width}.png`), fullPage: true })
    }
    await page.setViewportSize({ width: 1280, height: 800 })
  })

  test('palette, faces and sizes reach the page', async () => {
    await page.mouse.move(0, 0) // no hover colours
    // Both variable faces load from the hub once the cards use them.
    const faces = ['Inter 100 900', 'JetBrains Mono 100 800']
    await page.waitForFunction((wanted) => {
      const loaded = [...document.fonts]
        .filter((f) => f.status === 'loaded')
        .map((f) => `${f.family.replaceAll('"', '')} ${f.weight}`)
      return wanted.every((face) => loaded.includes(face))
    }, faces)

    const front = card(page, 'cam-01')
    const level = await front.getByRole('progressbar').getAttribute('aria-label')
    assert.ok(Number(/(\d+)%/.exec(level)[1]) >= 50, `cam-01 has a good battery (${level})`)

    // Colours are [hex, alpha]; other properties their computed text.
    const header = page.locator('header')
    const cases = [
      ['page', page.locator('body'), { backgroundColor: ['#030712', 1], fontFamily: /^Inter, /, lineHeight: '24px' }],
      ['title', page.locator('h1'), { color: ['#f3f4f6', 1], fontSize: '18px', fontWeight: '700' }],
      ['header', header, { backgroundColor: ['#111827', 0.5], borderBottomColor: ['#1f2937', 1] }],
      ['Live badge', header.getByText('Live', { exact: true }), { color: ['#22c55e', 1], backgroundColor: ['#22c55e', 0.15] }],
      ['Dashboard tag', header.getByText('Dashboard', { exact: true }), { color: ['#22d3ee', 1], backgroundColor: ['#22d3ee', 0.1] }],
      // Red text on red-tinted buttons is a lighter red, for contrast.
      ['Stop All', page.getByTitle('Stop recording on all cameras'), { color: ['#f56565', 1], backgroundColor: ['#ef4444', 0.2] }],
      [
        'card',
        front,
        { backgroundColor: ['#111827', 0.6], borderTopColor: ['#374151', 1], borderLeftColor: ['#22c55e', 1], borderLeftWidth: '4px' },
      ],
      [
        'camera id',
        front.getByText('cam-01', { exact: true }),
        { color: ['#9ca3af', 1], fontFamily: /^"JetBrains Mono", "Fira Code", monospace$/, fontSize: '11px' },
      ],
      ['Record', front.getByRole('button', { name: /^Record / }), { color: ['#22c55e', 1], backgroundColor: ['#22c55e', 0.2] }],
      ['footer', page.locator('footer'), { backgroundColor: ['#111827', 0.3], borderTopColor: ['#1f2937', 1] }],
    ]
    for (const [what, locator, expected] of cases) {
      const actual = await locator.evaluate((el, props) => {
        // Whatever colour syntax the stylesheet used, read it back as sRGB.
        const ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true })
        const rgba = (css) => {
          ctx.clearRect(0, 0, 1, 1)
          ctx.fillStyle = css
          ctx.fillRect(0, 0, 1, 1)
          return [...ctx.getImageData(0, 0, 1, 1).data]
        }
        const style = getComputedStyle(el)
        return Object.fromEntries(
          props.map((p) => [p, /color$/i.test(p) ? rgba(style[p]) : style[p]]),
        )
      }, Object.keys(expected))
      for (const [prop, want] of Object.entries(expected)) {
        const got = actual[prop]
        if (want instanceof RegExp) assert.match(got, want, `${what} ${prop}`)
        else if (typeof want === 'string') assert.equal(got, want, `${what} ${prop}`)
        else {
          const [hex, alpha] = want
          const rgb = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16))
          // The canvas keeps 8-bit premultiplied pixels: the fainter, the coarser.
          const slack = Math.ceil(1 / alpha) + 2
          const close =
            rgb.every((c, i) => Math.abs(c - got[i]) <= slack) && Math.abs(got[3] / 255 - alpha) <= 0.01
          assert.ok(close, `${what} ${prop}: got rgba(${got.join(', ')}), want ${hex} at ${alpha}`)
        }
      }
    }
  })
})

// The order "problems first" puts cameras in: offline, battery below 15 %,
// under 5 minutes of video, battery below 50 %, under 30 minutes of video.
function problemRank(c) {
  if (c.online !== true) return 0
  if (c.battery_pct != null && c.battery_pct < 15) return 1
  if (c.video_remaining_sec != null && c.video_remaining_sec < 300) return 2
  if (c.battery_pct != null && c.battery_pct < 50) return 3
  if (c.video_remaining_sec != null && c.video_remaining_sec < 1800) return 4
  return 5
}

async function assertNoViolations(target, what) {
  const found = await axeViolations(target)
  report.push(`axe-core, ${what}: ${found.length} violations${found.map((v) => ` ${v.id}×${v.count}`).join('')}`)
  assert.deepEqual(found, [], `${what}: ${JSON.stringify(found, null, 1)}`)
}

async function screenshots(target, cameras) {
  for (const width of [375, 1024, 1440]) {
    await target.setViewportSize({ width, height: 900 })
    await target.evaluate(() => document.fonts.ready)
    await target.screenshot({ path: join(env.artifacts, `dashboard-${cameras}-${width}.png`), fullPage: true })
  }
}

describe('find, sort and select', () => {
  test('"/" searches by id or name; sort by id, name and problems first; the list view is remembered', async () => {
    await page.setViewportSize({ width: 1280, height: 900 })
    const all = await cardIds(page)
    const search = page.getByRole('searchbox', { name: 'Search cameras' })
    await page.locator('body').click({ position: { x: 2, y: 2 } })
    await page.keyboard.press('/')
    assert.equal(await search.evaluate((el) => el === document.activeElement), true, '"/" focuses the search box')

    for (const [query, want] of [
      ['rear', ['cam-02']],
      ['CAM-0', ['cam-01', 'cam-02', 'cam-03']],
      ['gone', ['gone-01']],
      ['nothing-like-this', []],
    ]) {
      await search.fill(query)
      await eventually(async () => assert.deepEqual((await cardIds(page)).sort(), want, `search ${query}`))
    }
    await page.getByText('No camera matches “nothing-like-this”.').waitFor()
    await search.press('Escape')
    await eventually(async () => assert.deepEqual(await cardIds(page), all))

    const sort = page.getByRole('combobox', { name: 'Sort' })
    await sort.selectOption('id')
    assert.deepEqual(await cardIds(page), [...all].sort())
    await sort.selectOption('name')
    const names = await page.locator('article h2').allInnerTexts()
    assert.deepEqual(names, [...names].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' })))
    await sort.selectOption('problems')
    // What the page shows against what the hub lists (readings change every few seconds).
    await eventually(async () => {
      const listed = await (await page.request.get(`${env.baseUrl}/api/v1/cameras`)).json()
      // Offline as the page knows it (from the hub's watchdog events), readings as listed.
      const offline = new Set(
        await page
          .locator('article')
          .filter({ has: page.getByRole('img', { name: 'Camera offline' }) })
          .evaluateAll((els) => els.map((el) => /\b[a-z]+-\d{2}\b/.exec(el.innerText)?.[0])),
      )
      const ranked = listed
        .map((c) => ({ ...c, online: c.online && !offline.has(c.camera_id) }))
        .sort((a, b) => problemRank(a) - problemRank(b) || (a.camera_id < b.camera_id ? -1 : 1))
      assert.deepEqual(await cardIds(page), ranked.map((c) => c.camera_id))
    })
    await sort.selectOption('listed')

    await page.getByRole('button', { name: 'List', exact: true }).click()
    const rows = page.getByRole('list', { name: 'Cameras' }).locator(':scope > li')
    await eventually(async () => assert.equal(await rows.count(), all.length))
    assert.equal(await page.locator('article').count(), 0)
    await page.reload()
    await rows.first().waitFor()
    assert.equal(await page.getByRole('button', { name: 'List', exact: true }).getAttribute('aria-pressed'), 'true')
    await page.getByRole('button', { name: 'Cards', exact: true }).click()
    await page.locator('article').first().waitFor()
  })

  test('a fresh phone-sized page starts with the compact list, every control at least 44 px high', async () => {
    const phone = await openPage(context)
    await phone.setViewportSize({ width: 375, height: 800 })
    await phone.evaluate(() => localStorage.removeItem('corvane.view')).catch(() => {})
    await phone.goto(env.baseUrl)
    await phone.evaluate(() => localStorage.removeItem('corvane.view'))
    await phone.reload()
    await phone.getByRole('list', { name: 'Cameras' }).locator(':scope > li').first().waitFor()
    const small = await phone.evaluate(() =>
      [...document.querySelectorAll('button, select, input[type="search"], input[type="checkbox"]')]
        .map((el) => {
          // A checkbox is hit through the 44 px label around it.
          const box = (el.type === 'checkbox' ? el.closest('label') : el).getBoundingClientRect()
          return { name: el.getAttribute('aria-label') ?? el.textContent.trim(), w: box.width, h: box.height }
        })
        .filter((b) => b.h < 44 || b.w < 44),
    )
    assert.deepEqual(small, [])
    assert.equal(await phone.evaluate(() => document.documentElement.scrollWidth), 375, 'no sideways scrolling')
    await phone.close()
  })

  test('selected cameras alone get the command, and the page reports each', async () => {
    const picked = ['cam-01', 'cam-03']
    for (const id of picked) {
      await card(page, id).getByRole('checkbox', { name: /^Select / }).check()
    }
    await page.getByText('2 selected').first().waitFor()
    for (const [button, command, tag, summary] of [
      ['Start selected', 'start_recording', 'REC', 'Start selected: 2 of 2 recording'],
      ['Stop selected', 'stop_recording', 'IDLE', 'Stop selected: 2 of 2 stopped'],
    ]) {
      commands.clear()
      await page.getByRole('button', { name: button, exact: true }).click()
      await commands.waitUntil((seen) => seen.length >= picked.length)
      await page.getByRole('status').filter({ hasText: summary }).waitFor()
      for (const id of picked) await card(page, id).getByText(tag, { exact: true }).waitFor()
      await page.waitForTimeout(300)
      assert.deepEqual(commands.seen.map((c) => `${c.cameraId} ${c.command}`).sort(), picked.map((id) => `${id} ${command}`))
      if (command === 'start_recording') {
        // The card shows for how long it has been recording.
        await card(page, 'cam-01').getByText(/^for \d+s$/).waitFor()
        await page.screenshot({ path: join(env.artifacts, 'start-selected.png') })
      }
    }
    await page.getByRole('button', { name: 'Clear selection' }).click()
    assert.equal(await page.getByRole('checkbox', { checked: true }).count(), 0)
  })
})

describe('history chart', () => {
  test('draws battery and video over the span, asks again for 24 hours, grows with live reports, and works by keyboard', async () => {
    const dialog = page.getByRole('dialog', { name: 'History for Front' })
    // Closed again even when a check fails, so the tests after it can reach the page.
    try {
      const opener = card(page, 'cam-01').getByRole('button', { name: 'History Front' })
      await opener.focus()
      await page.keyboard.press('Enter')
      await dialog.waitFor()
      const chart = dialog.getByTestId('history-chart')
      await chart.waitFor()
      const points = async (series) => Number(await chart.locator(`[data-series="${series}"]`).getAttribute('data-points'))
      assert.ok((await points('battery')) > 0, 'battery is drawn')
      assert.ok((await points('video')) > 0, 'remaining video is drawn')
      assert.match(await chart.locator('[data-series="battery"]').getAttribute('d'), /^M[\d.]+ [\d.]+( [ML][\d.]+ [\d.]+)*$/)
      assert.equal(await dialog.getByRole('button', { name: 'Last hour' }).getAttribute('aria-pressed'), 'true')

      // A new report from the node (every 5 s) is added while the dialog is open.
      const before = await points('battery')
      await eventually(async () => assert.ok((await points('battery')) > before, 'a live report arrived'), 20_000)

      const asked = page.waitForRequest((r) => /\/api\/v1\/cameras\/cam-01\?since=[^&]+&limit=10000$/.test(r.url()))
      await dialog.getByRole('button', { name: 'Last 24 hours' }).click()
      const since = new URL((await asked).url()).searchParams.get('since')
      const hours = (Date.now() - Date.parse(since)) / 3_600_000
      assert.ok(hours > 23.9 && hours < 24.1, `since ${since}`)
      await eventually(async () =>
        assert.equal(await dialog.getByRole('button', { name: 'Last 24 hours' }).getAttribute('aria-pressed'), 'true'),
      )
      await chart.waitFor()
      assert.match(await dialog.getByTestId('history-footer').innerText(), /^\d+ samples? from .+ to .+ \(/)
      await page.setViewportSize({ width: 375, height: 800 })
      await page.screenshot({ path: join(env.artifacts, 'history-chart-375.png') })
      await assertNoViolations(page, 'history dialog at 375 px')
      await page.setViewportSize({ width: 1280, height: 800 })

      // Tab and Shift+Tab stay in the dialog; the page behind does not scroll.
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).overflow), 'hidden')
      for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
        await page.keyboard.press(key)
        assert.equal(
          await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]')),
          true,
          `focus stays in the dialog after ${key}`,
        )
      }
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      assert.equal(await opener.evaluate((el) => el === document.activeElement), true, 'focus is back on History')
      assert.notEqual(await page.evaluate(() => getComputedStyle(document.body).overflow), 'hidden')
    } finally {
      if (await dialog.count()) await page.keyboard.press('Escape')
    }
  })
})

describe('accessibility and a 40-camera rig', () => {
  test('axe-core finds no violation with 6 cameras at 375 and 1440 px, cards and list', { timeout: 120_000 }, async () => {
    await page.locator('header').getByText('Live', { exact: true }).waitFor()
    extraNodes.push(startNodes('--prefix', 'beta', '--cameras', '1'))
    await eventually(async () => assert.equal((await cardIds(page)).length, 6), 30_000)
    await page.emulateMedia({ reducedMotion: 'reduce' })
    for (const width of [375, 1440]) {
      await page.setViewportSize({ width, height: 900 })
      for (const view of ['Cards', 'List']) {
        await page.getByRole('button', { name: view, exact: true }).click()
        await assertNoViolations(page, `6 cameras, ${view.toLowerCase()}, ${width} px`)
      }
    }
    await page.getByRole('button', { name: 'Cards', exact: true }).click()
    // The camera dialog (rename, remove), opened and left without a change.
    await card(page, 'cam-01').getByRole('button', { name: 'Edit Front' }).click()
    const edit = page.getByRole('dialog', { name: 'Edit Front' })
    await edit.getByLabel('Name').waitFor()
    await assertNoViolations(page, 'camera dialog, 1440 px')
    await page.keyboard.press('Escape')
    await edit.waitFor({ state: 'detached' })
    // Under reduced motion the REC dot does not pulse. (One camera only: a command to
    // gone-01 would make its node report, and bring it back online for the offline test.)
    await card(page, 'cam-01').getByRole('button', { name: 'Record Front' }).click()
    const halo = card(page, 'cam-01').getByRole('img', { name: 'Recording in progress' }).getByTestId('rec-halo')
    await halo.waitFor()
    assert.equal(await halo.evaluate((el) => getComputedStyle(el).backgroundImage), 'none')
    await screenshots(page, 6)
    await card(page, 'cam-01').getByRole('button', { name: 'Stop Front' }).click()
    await card(page, 'cam-01').getByText('IDLE', { exact: true }).waitFor()
    await page.emulateMedia({ reducedMotion: null })
  })

  // A rig of its own (broker, hub, 40 nodes reporting every second), so that the shared
  // hub keeps its few cameras with distinct names for the tests after this one.
  test('axe-core finds no violation with 40 cameras at 375 and 1440 px, cards and list', { timeout: 360_000 }, async () => {
    const broker = await startBroker('rig-broker')
    extraNodes.push(broker)
    const hub = await startHub('rig-hub', '', broker.port)
    extraNodes.push(hub)
    extraNodes.push(startNodesOn(broker.port, '--prefix', 'many', '--cameras', '40', '--status', '1s'))
    const rig = await openPage(context)
    await rig.setViewportSize({ width: 1440, height: 900 })
    await rig.goto(hub.baseUrl)
    await eventually(async () => assert.equal((await cardIds(rig)).length, 40), 60_000)
    await rig.locator('header').getByText('Live', { exact: true }).waitFor()
    for (const width of [375, 1440]) {
      await rig.setViewportSize({ width, height: 900 })
      for (const view of ['Cards', 'List']) {
        await rig.getByRole('button', { name: view, exact: true }).click()
        await assertNoViolations(rig, `40 cameras, ${view.toLowerCase()}, ${width} px`)
      }
    }
    await rig.getByRole('button', { name: 'Cards', exact: true }).click()
    await screenshots(rig, 40)
    await rig.getByRole('button', { name: 'List', exact: true }).click()
    await rig.setViewportSize({ width: 375, height: 900 })
    await rig.screenshot({ path: join(env.artifacts, 'dashboard-40-375-list.png'), fullPage: true })
    await rig.screenshot({ path: join(env.artifacts, 'dashboard-40-375-list-top.png') })
    const height = await rig.evaluate(() => document.documentElement.scrollHeight)
    report.push(`40 cameras at 375 px: the list is ${height} px high`)
    // Problems first, on a rig where the readings differ.
    await rig.getByRole('combobox', { name: 'Sort' }).selectOption('problems')
    await rig.screenshot({ path: join(env.artifacts, 'dashboard-40-375-problems.png') })
    assert.deepEqual(rig.errors, [])
    await rig.close()
  })

  test('a camera starting to record is said in the polite live region', async () => {
    const announcer = page.getByTestId('announcer')
    assert.equal(await announcer.getAttribute('aria-live'), 'polite')
    await card(page, 'cam-02').getByRole('button', { name: 'Record Rear' }).click()
    await eventually(async () => assert.match(await announcer.textContent(), /Rear started recording/))
    await card(page, 'cam-02').getByRole('button', { name: 'Stop Rear' }).click()
    await eventually(async () => assert.match(await announcer.textContent(), /Rear stopped recording/))
  })
})

describe('offline', () => {
  test('a camera whose heartbeats stop is shown offline, outlined dashed, with its last readings kept', { timeout: 220_000 }, async () => {
    const seen = await offline
    const after = (seen.at - env.silentSince) / 1000
    report.push(`gone-01 reported offline ${after.toFixed(0)} s after its node started`)
    assert.ok(after >= 115, `reported after ${after} s; its one heartbeat was at the start`)

    assert.equal(seen.outline, 'dashed')
    assert.equal(seen.record, true, 'Record is disabled')
    assert.match(seen.text, /\nOffline\n/)
    assert.doesNotMatch(seen.text, /\nLive\n/)
    assert.doesNotMatch(seen.text, /\nReporting\n/)
    // The offline event carries empty readings; the card keeps the last ones.
    assert.ok(seen.before, 'the card was seen online first')
    assert.match(seen.after.battery, /^\d+%$/)
    assert.deepEqual(seen.after, seen.before)

    // The edge turns the offline grey (not the low battery red) once its colour
    // transition has run.
    const gone = card(watcher, 'gone-01')
    await eventually(async () =>
      assert.equal(await gone.evaluate((el) => getComputedStyle(el).borderLeftColor), 'rgb(139, 147, 161)'),
    )
    await gone.screenshot({ path: join(env.artifacts, 'offline-card.png') })
  })
})

describe('API key', () => {
  const KEY = 'e2e-key-4711'
  let keyed // the operator's page on the hub with a key

  test('a hub with api_key asks for the key in the page, says when it is wrong, and works with the right one', { timeout: 120_000 }, async () => {
    keyedHub = await startHub('keyed-hub', `api_key: "${KEY}"\n`)
    keyed = await openPage(context)
    await keyed.goto(keyedHub.baseUrl)

    const form = keyed.getByRole('form', { name: 'API key' })
    await form.waitFor()
    await keyed.locator('header').getByText('Key required', { exact: true }).waitFor()
    assert.equal(await keyed.getByRole('heading', { name: 'No Cameras Connected' }).count(), 0)
    await keyed.evaluate(() => document.fonts.ready)
    await keyed.screenshot({ path: join(env.artifacts, 'key-prompt.png') })

    await form.getByLabel('API key').fill('not-the-key')
    await form.getByRole('button', { name: 'Use key' }).click()
    await form.getByRole('alert').filter({ hasText: 'The hub rejected this key.' }).waitFor()
    await keyed.screenshot({ path: join(env.artifacts, 'key-rejected.png') })

    // Nodes that announce themselves to this hub's fresh database.
    keyNodes = startNodes('--prefix', 'key', '--cameras', '2')
    await form.getByLabel('API key').fill(KEY)
    await form.getByLabel('API key').press('Enter')
    await card(keyed, 'key-01').waitFor({ timeout: 30_000 })
    await card(keyed, 'key-02').waitFor({ timeout: 30_000 })
    await keyed.locator('header').getByText('Live', { exact: true }).waitFor()
    assert.equal(await keyed.evaluate(() => localStorage.getItem('corvane.apiKey')), KEY)

    // Live updates come through the stream, which carries the key.
    const node = card(keyed, 'key-01')
    await node.getByText('IDLE', { exact: true }).waitFor()
    commands.clear()
    await node.getByRole('button', { name: /^Record / }).click()
    await commands.waitUntil((seen) => seen.some((c) => c.cameraId === 'key-01'))
    await node.getByText('REC', { exact: true }).waitFor()
    await node.getByRole('button', { name: /^Stop / }).click()
    await node.getByText('IDLE', { exact: true }).waitFor()

    // A reload keeps the key; forgetting it brings the form back.
    await keyed.reload()
    await card(keyed, 'key-01').waitFor()
    await keyed.getByTitle('Forget the API key kept in this browser').click()
    await form.waitFor()
    assert.equal(await keyed.evaluate(() => localStorage.getItem('corvane.apiKey')), null)
    await form.getByLabel('API key').fill(KEY)
    await form.getByLabel('API key').press('Enter')
    await card(keyed, 'key-01').waitFor()
  })

  test('when the hub goes away the cards are marked stale, and the page recovers when it is back', { timeout: 120_000 }, async () => {
    const node = card(keyed, 'key-01')
    await node.getByRole('img', { name: 'Camera online' }).waitFor()
    await keyedHub.stop()

    const header = keyed.locator('header')
    await header.getByText('Reconnecting...', { exact: true }).waitFor({ timeout: 20_000 })
    await node.getByRole('img', { name: 'Camera state not updating' }).waitFor()
    const text = await node.innerText()
    assert.match(text, /\nStale\n/)
    assert.doesNotMatch(text, /\nReporting\n/)
    assert.equal(await keyed.locator('article').getByText('Reporting', { exact: true }).count(), 0)
    await keyed.screenshot({ path: join(env.artifacts, 'stale-page.png') })

    // The page keeps trying, with the key, and is live again once the hub is.
    await keyedHub.start()
    await header.getByText('Live', { exact: true }).waitFor({ timeout: 40_000 })
    await node.getByRole('img', { name: 'Camera online' }).waitFor({ timeout: 20_000 })
    assert.equal(await keyed.getByRole('form', { name: 'API key' }).count(), 0)
    assert.deepEqual(keyed.errors, [])
  })
})

describe('broker down', () => {
  test('a command that cannot reach the broker names the camera and the hub\'s reason until dismissed', { timeout: 60_000 }, async () => {
    const target = card(page, 'cam-03')
    const name = await target.getByRole('heading').innerText()
    const record = target.getByRole('button', { name: /^Record / })
    await record.waitFor()
    assert.equal(await record.isEnabled(), true)
    stopBroker()

    await record.click()
    const banner = page.getByRole('alert')
    await banner.waitFor({ timeout: 30_000 })
    const text = await banner.innerText()
    assert.match(text, new RegExp(`^Could not start recording on ${name}: failed to send command to camera: \\S`))
    assert.doesNotMatch(text, /API error|Failed to fetch/)
    await eventually(async () => assert.equal(await record.isEnabled(), true, 'busy cleared'))
    await page.screenshot({ path: join(env.artifacts, 'error-banner.png') })

    await banner.getByRole('button', { name: 'Dismiss' }).click()
    await banner.waitFor({ state: 'detached' })
  })

  test('without a broker the counts are unknown, Start All and Start take are off with the reason, and Stop All reports each camera that failed', { timeout: 90_000 }, async () => {
    const ids = await cardIds(page)
    const header = page.locator('header')
    // The hub tells the page at once when it loses the broker.
    await header.getByText('Broker down', { exact: true }).waitFor({ timeout: 60_000 })
    assert.match(await header.locator('p').innerText(), /^\d+ cameras · online and recording unknown \(broker down\)$/)
    const reason = 'The hub has lost the broker: no camera can be told to start'
    const startAll = header.getByRole('button', { name: 'Start All' })
    assert.equal(await startAll.isDisabled(), true)
    assert.equal(await startAll.getAttribute('title'), reason)
    const bar = page.getByRole('region', { name: 'Take' })
    assert.equal(await bar.getByRole('button', { name: 'Start take' }).isDisabled(), true)
    await bar.getByText(`${reason}.`, { exact: true }).waitFor()
    await page.evaluate(() => document.fonts.ready)
    await page.screenshot({ path: join(env.artifacts, 'broker-outage-header.png') })

    const stopAll = header.getByRole('button', { name: 'Stop All' })
    // With the broker down the answers come back within milliseconds: the
    // busy state is watched as it happens, not read after the click.
    await stopAll.evaluate((el) => {
      new MutationObserver(() => {
        if (el.getAttribute('aria-busy') === 'true') el.dataset.sawBusy = 'yes'
      }).observe(el, { attributes: true, attributeFilter: ['aria-busy'] })
    })
    await stopAll.click()
    await page.getByRole('alertdialog', { name: 'Stop all recordings?' }).getByRole('button', { name: 'Stop all' }).click()
    const banner = page.getByRole('alert').filter({ hasText: /^Stop All: / })
    await banner.waitFor({ timeout: 60_000 })
    const text = await banner.innerText()
    assert.match(text, new RegExp(`^Stop All: 0 of ${ids.length} stopped; did not stop: `))
    for (const id of ids) {
      const name = await card(page, id).getByRole('heading').innerText()
      assert.ok(text.includes(`${name} (${id}, broker down)`), `${name} is named in: ${text}`)
    }
    assert.equal(await stopAll.getAttribute('data-saw-busy'), 'yes')
    await eventually(async () => assert.equal(await stopAll.isEnabled(), true), 30_000)
    await page.screenshot({ path: join(env.artifacts, 'stop-all-failed.png') })
  })

  test('no page raised a script error', () => {
    assert.deepEqual(page.errors, [])
    assert.deepEqual(watcher.errors, [])
  })
})

// These need the hub to report its own state (GET /api/v1/hub and the mqtt_*
// events); against a hub without them they are skipped, saying so.
describe('hub state (needs /api/v1/hub)', () => {
  let hubState = null
  before(async () => {
    const res = await fetch(`${env.baseUrl}/api/v1/hub`)
    if (res.ok) hubState = await res.json()
  })

  test('a camera the watchdog reported offline stays offline after a reload', { timeout: 60_000 }, async (t) => {
    if (!hubState) return t.skip('the hub has no /api/v1/hub')
    await offline
    await watcher.reload()
    const gone = card(watcher, 'gone-01')
    await gone.getByRole('img', { name: 'Camera offline' }).waitFor()
    assert.equal(await gone.getByRole('button', { name: /^Record / }).isDisabled(), true)
  })

  test('the broker down shows on the header badge and the cards, also after a reload', { timeout: 120_000 }, async (t) => {
    if (!hubState) return t.skip('the hub has no /api/v1/hub')
    const header = page.locator('header')
    await header.getByText('Broker down', { exact: true }).waitFor({ timeout: 60_000 })
    await card(page, 'cam-01').getByRole('img', { name: 'Camera unreachable: broker down' }).waitFor()
    await page.evaluate(() => document.fonts.ready)
    await page.screenshot({ path: join(env.artifacts, 'broker-down.png') })

    await page.reload()
    await header.getByText('Broker down', { exact: true }).waitFor()
    await card(page, 'cam-01').getByRole('img', { name: 'Camera unreachable: broker down' }).waitFor()
    assert.deepEqual(page.errors, [])
  })
})
