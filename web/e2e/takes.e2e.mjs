// Takes, confirmed commands, registry management and odd camera ids in headless chromium,
// against a rig of their own: a broker, a hub and simulated nodes, started here. Run
// through scripts/test-e2e after dashboard.e2e.mjs (whose last tests stop the shared
// broker).
//
// Nodes: ign-01 ignores every command; take-01..take-03 obey, and take-01 stops recording
// by itself 25 s after it starts. A hub without takes (GET /api/v1/takes answers 404)
// skips every test here, saying so.
import assert from 'node:assert/strict'
import { appendFileSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import {
  axeViolations,
  card,
  env,
  eventually,
  launchBrowser,
  listenForCommands,
  openPage,
  startBroker,
  startHub,
  startNodesOn,
} from './harness.mjs'

const NODES = ['ign-01', 'take-01', 'take-02', 'take-03']
// A short confirmation limit, and readiness that the simulated readings always meet.
const CONFIG = 'commands:\n  confirm_within: 5s\nreadiness:\n  min_battery_pct: 1\n  min_video_sec: 1\n'
const report = []

let context
let page
let rig = null // { broker, hub, commands }, or null when the hub has no takes
const stoppers = []

const shot = (target, name, options = {}) => target.screenshot({ path: join(env.artifacts, name), ...options })
const api = (path, init) => fetch(`${rig.hub.baseUrl}/api/v1${path}`, init)
const register = (id, name) =>
  api('/cameras', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ camera_id: id, friendly_name: name }),
  })
const takeBar = () => page.getByRole('region', { name: 'Take' })

async function assertNoViolations(target, what) {
  const found = await axeViolations(target)
  report.push(`axe-core, ${what}: ${found.length} violations${found.map((v) => ` ${v.id}×${v.count}`).join('')}`)
  assert.deepEqual(found, [], `${what}: ${JSON.stringify(found, null, 1)}`)
}

/** Stops the running take from the bar, answering its question, and waits until it has stopped. */
async function stopTake() {
  await takeBar().getByRole('button', { name: 'Stop take' }).click()
  await page.getByRole('alertdialog', { name: 'Stop the take?' }).getByRole('button', { name: 'Stop take' }).click()
  await takeBar().getByRole('button', { name: 'Start take' }).waitFor({ timeout: 60_000 })
}

/** Skips the test when the hub has no takes. */
const needsTakes = (t) => (rig ? false : (t.skip('the hub has no /api/v1/takes'), true))
/** Skips the test when the hub has no takes or cannot rename and remove cameras. */
const needsRegistry = (t) =>
  needsTakes(t) || (rig.registry ? false : (t.skip('the hub has no PATCH or DELETE /api/v1/cameras/{id}'), true))

before(async () => {
  const broker = await startBroker('takes-broker')
  stoppers.push(broker)
  const hub = await startHub('takes-hub', CONFIG, broker.port)
  stoppers.push(hub)
  if ((await fetch(`${hub.baseUrl}/api/v1/takes`)).status === 404) return
  stoppers.push(startNodesOn(broker.port, '--prefix', 'ign', '--cameras', '1', '--ignore-commands', '1', '--status', '2s'))
  stoppers.push(startNodesOn(broker.port, '--prefix', 'take', '--cameras', '3', '--stop-after', '25s', '--status', '2s'))
  const commands = await listenForCommands(broker.port)
  stoppers.push(commands)
  // A hub that cannot remove cameras answers 405 for the route's other methods.
  const registry = (await fetch(`${hub.baseUrl}/api/v1/cameras/no-such-camera`, { method: 'DELETE' })).status !== 405
  rig = { broker, hub, commands, registry }
  context = await launchBrowser()
  context.setDefaultTimeout(20_000)
  page = await openPage(context)
  await page.goto(hub.baseUrl)
  for (const id of NODES) await card(page, id).waitFor({ timeout: 60_000 })
}, { timeout: 120_000 })

after(async () => {
  if (report.length) appendFileSync(join(env.artifacts, 'e2e-report.txt'), report.join('\n') + '\n')
  await context?.close()
  for (const s of stoppers.reverse()) await (s.stop ?? s.close)()
})

describe('a take', () => {
  test('with every camera ready one click starts it; the camera that ignores commands is named as not started', { timeout: 120_000 }, async (t) => {
    if (needsTakes(t)) return
    // Ready once every node has reported since the hub started.
    await eventually(async () => assert.equal((await (await api('/readiness')).json()).ready, true), 60_000)
    const bar = takeBar()
    await bar.getByRole('textbox', { name: 'Take name' }).fill('Scene 1')
    await page.evaluate(() => document.fonts.ready)
    await shot(page, 'take-ready.png')

    await bar.getByRole('button', { name: 'Start take' }).click()
    await bar.getByRole('heading', { name: 'Scene 1' }).waitFor()
    // The three that obey confirm; the hub gives up on the fourth after its limit.
    const chip = bar.getByRole('button', { name: /\(ign-01\): did not start$/ })
    await chip.waitFor({ timeout: 60_000 })
    await eventually(async () => assert.equal(await bar.getByTestId('take-count').innerText(), '3 of 4 recording'), 30_000)
    await card(page, 'ign-01').getByText('Did not start', { exact: true }).waitFor()
    for (const id of ['take-01', 'take-02', 'take-03']) {
      await card(page, id).getByText(/^confirmed in \d/).waitFor()
    }
    await page.evaluate(() => document.fonts.ready)
    await shot(page, 'take-running-one-not-started.png')
    await assertNoViolations(page, 'a take running, 1280 px')

    // The camera named in the bar is brought into view, selected.
    await chip.click()
    await eventually(async () => assert.equal(await card(page, 'ign-01').getByRole('checkbox').isChecked(), true))
    await page.getByRole('button', { name: 'Clear selection' }).click()
  })

  test('a camera that stops by itself during the take shows so on its card and in the bar', { timeout: 90_000 }, async (t) => {
    if (needsTakes(t)) return
    await card(page, 'take-01').getByText('Stopped on its own', { exact: true }).waitFor({ timeout: 60_000 })
    await takeBar().getByRole('button', { name: /\(take-01\): stopped on its own$/ }).waitFor()
    assert.equal(await takeBar().getByTestId('take-count').innerText(), '2 of 4 recording')
    await shot(page, 'take-stopped-on-its-own.png')
  })

  test('stops after asking; its timeline draws every camera with its gaps and commands, at 1280 and 390 px, with the CSV', { timeout: 120_000 }, async (t) => {
    if (needsTakes(t)) return
    await stopTake()
    await takeBar().getByRole('link', { name: 'Scene 1' }).click()
    const rows = page.getByRole('list', { name: 'Timeline, one row per camera' })
    await rows.waitFor()
    assert.equal(await rows.getByRole('img').count(), NODES.length)
    const summary = (id) => rows.locator('li').filter({ hasText: id }).getByRole('img').getAttribute('aria-label')
    assert.match(await summary('ign-01'), /not recording .+; start sent at .+, unconfirmed/)
    assert.match(await summary('take-01'), /stopped on its own .+ to /)
    assert.match(await summary('take-02'), /start sent at .+, confirmed in \d/)
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 900 })
      await page.evaluate(() => document.fonts.ready)
      await shot(page, `take-timeline-${width}.png`, { fullPage: true })
      await assertNoViolations(page, `the timeline, ${width} px`)
    }
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 390, 'no sideways scrolling')
    await page.setViewportSize({ width: 1280, height: 900 })

    const download = page.waitForEvent('download')
    await page.getByRole('button', { name: 'Download CSV' }).click()
    const csv = readFileSync(await (await download).path(), 'utf8').split(/\r?\n/).filter(Boolean)
    assert.equal(
      csv[0],
      'camera_id,start_state,start_latency_ms,stop_state,recorded_sec,coverage,gaps,battery_start,battery_end,video_start_sec,video_end_sec',
    )
    assert.deepEqual(csv.slice(1).map((row) => row.split(',')[0]).sort(), NODES)

    await page.getByRole('link', { name: 'All takes' }).click()
    const list = page.getByRole('list', { name: 'Takes, newest first' })
    await list.getByRole('link').first().waitFor()
    assert.match(await list.getByRole('link').first().innerText(), /^Scene 1\s+Stopped/)
    await page.getByRole('link', { name: 'Cameras', exact: true }).click()
  })

  test('a camera never seen keeps the rig from being ready; "Start anyway" starts the take with it named', { timeout: 120_000 }, async (t) => {
    if (needsTakes(t)) return
    assert.equal((await register('ghost-01', 'Ghost')).status, 201)
    // Registered before the page was opened: the hub lists it as never seen.
    await page.reload()
    await card(page, 'ghost-01').getByText('Never seen', { exact: true }).waitFor()
    const bar = takeBar()
    await bar.getByRole('button', { name: 'Start take' }).click()
    const review = bar.getByRole('group', { name: 'Cameras not ready' })
    await review.waitFor()
    assert.match(await review.innerText(), /Ghost \(ghost-01\): \S/)
    await shot(page, 'take-not-ready.png')

    await review.getByRole('button', { name: 'Start anyway' }).click()
    await bar.getByRole('button', { name: 'Show Ghost (ghost-01): never seen' }).waitFor({ timeout: 30_000 })
    await stopTake()
  })
})

describe('commands', () => {
  test('Start All and Stop All say what the cameras did, naming each that did not and why', { timeout: 120_000 }, async (t) => {
    if (needsTakes(t)) return
    const header = page.locator('header')
    await header.getByRole('button', { name: 'Start All' }).click()
    const started = page.getByRole('alert').filter({ hasText: /^Start All: / })
    await started.waitFor({ timeout: 60_000 })
    const text = await started.innerText()
    assert.match(text, /^Start All: 3 of 5 recording; did not start: /)
    assert.match(text, /\(ign-01, unconfirmed\)/)
    assert.match(text, /Ghost \(ghost-01, never seen\)/)
    await shot(page, 'start-all-confirmed.png')

    await header.getByRole('button', { name: 'Stop All' }).click()
    await page.getByRole('alertdialog', { name: 'Stop all recordings?' }).getByRole('button', { name: 'Stop all' }).click()
    await page.getByRole('status').filter({ hasText: 'Stop All: 5 of 5 stopped' }).waitFor({ timeout: 60_000 })
  })
})

describe('registry', () => {
  test('a camera renamed here shows the new name on every page', { timeout: 60_000 }, async (t) => {
    if (needsRegistry(t)) return
    const other = await openPage(context)
    await other.goto(rig.hub.baseUrl)
    await card(other, 'take-02').waitFor()

    await card(page, 'take-02').getByRole('button', { name: /^Edit / }).click()
    const dialog = page.getByRole('dialog', { name: /^Edit / })
    await dialog.getByLabel('Name').fill('Renamed Rear')
    await dialog.getByRole('button', { name: 'Save' }).click()
    await dialog.waitFor({ state: 'detached' })
    for (const target of [page, other]) {
      await eventually(async () => assert.equal(await card(target, 'take-02').getByRole('heading').innerText(), 'Renamed Rear'))
    }
    await shot(page, 'camera-renamed.png')
    assert.deepEqual(other.errors, [])
    await other.close()
  })

  test('a camera is removed after asking, and a recording one is kept with the reason', { timeout: 90_000 }, async (t) => {
    if (needsRegistry(t)) return
    const remove = async (id) => {
      await card(page, id).getByRole('button', { name: /^Edit / }).click()
      await page.getByRole('dialog', { name: /^Edit / }).getByRole('button', { name: 'Remove camera…' }).click()
      await page.getByRole('alertdialog', { name: /^Remove / }).getByRole('button', { name: 'Remove' }).click()
    }
    await remove('ghost-01')
    await card(page, 'ghost-01').waitFor({ state: 'detached' })
    assert.equal((await api('/cameras/ghost-01')).status, 404)
    await shot(page, 'camera-removed.png')

    const rec = card(page, 'take-03')
    await rec.getByRole('button', { name: /^Record / }).click()
    await rec.getByText('REC', { exact: true }).waitFor()
    await remove('take-03')
    await page.getByRole('alert').filter({ hasText: /^Could not remove .+: camera is recording$/ }).waitFor()
    assert.equal(await rec.count(), 1)
    await rec.getByRole('button', { name: /^Stop / }).click()
    await rec.getByText('IDLE', { exact: true }).waitFor()
  })

  test('cameras with the ids c:1, a b, x?y and 50% are reached from the page', { timeout: 120_000 }, async (t) => {
    if (needsRegistry(t)) return
    const ids = ['c:1', 'a b', 'x?y', '50%']
    // By its data attribute: "50%" could be a battery reading too.
    const oddCard = (id) => page.locator(`article[data-camera-id="${id}"]`)
    for (const [i, id] of ids.entries()) assert.equal((await register(id, `Odd ${i + 1}`)).status, 201)
    // A camera registered by hand that never reports comes with the next camera list.
    await page.reload()
    for (const id of ids) await oddCard(id).waitFor()
    await shot(page, 'odd-ids.png', { fullPage: true })
    for (const [i, id] of ids.entries()) {
      const name = `Odd ${i + 1}`
      const odd = oddCard(id)
      // The history of a camera that never reported: found, and empty.
      await odd.getByRole('button', { name: `History ${name}` }).click()
      const history = page.getByRole('dialog', { name: `History for ${name}` })
      await history.getByText('No history entries found for this camera.').waitFor()
      await page.keyboard.press('Escape')
      await history.waitFor({ state: 'detached' })

      await odd.getByRole('button', { name: `Edit ${name}` }).click()
      await page.getByRole('dialog', { name: `Edit ${name}` }).getByLabel('Name').fill(`${name} renamed`)
      await page.getByRole('dialog', { name: `Edit ${name}` }).getByRole('button', { name: 'Save' }).click()
      await odd.getByRole('heading', { name: `${name} renamed` }).waitFor()
      // Record stays disabled: a camera that never reported is not online.
    }
    assert.deepEqual(await page.getByRole('alert').allInnerTexts(), [], 'no history or rename failed')
    for (const id of ids) {
      await oddCard(id).getByRole('button', { name: /^Edit / }).click()
      await page.getByRole('dialog', { name: /^Edit / }).getByRole('button', { name: 'Remove camera…' }).click()
      await page.getByRole('alertdialog', { name: /^Remove / }).getByRole('button', { name: 'Remove' }).click()
      await oddCard(id).waitFor({ state: 'detached' })
    }
  })

  test('no page raised a script error', (t) => {
    if (needsTakes(t)) return
    assert.deepEqual(page.errors, [])
  })
})
