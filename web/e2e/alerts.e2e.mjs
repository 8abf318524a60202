// Alerts in headless chromium, against a rig of their own: a broker and a hub started here,
// and one camera, bat-01, whose status reports are published by hand (with mosquitto_pub)
// so that its battery can be walked down and up again. Its heartbeats keep coming, so that
// the watchdog has nothing to say of it.
//
// A hub without alerts (GET /api/v1/alerts answers 404) skips every test here, saying so.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { appendFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { axeViolations, card, env, eventually, launchBrowser, openPage, startBroker, startHub } from './harness.mjs'

const CAMERA = 'bat-01'
const NAME = 'Battery Cam'
const report = []

let context
let page
let rig = null // { broker, hub }, or null when the hub has no alerts
let heartbeats
const stoppers = []

const shot = (target, name, options = {}) => target.screenshot({ path: join(env.artifacts, name), ...options })
const api = (path, init) => fetch(`${rig.hub.baseUrl}/api/v1${path}`, init)
const activeAlerts = async () => (await api('/alerts?active=true')).json()
const bell = () => page.locator('header').getByRole('button', { name: /active alerts?$/ })
const panel = () => page.getByRole('dialog', { name: 'Alerts' })

/** Publishes one message on the rig's broker at QoS 1 and waits until it is sent. */
function publish(topic, body) {
  return new Promise((resolve, reject) => {
    const child = spawn(
      'mosquitto_pub',
      ['-h', '127.0.0.1', '-p', String(rig.broker.port), '-q', '1', '-t', topic, '-m', JSON.stringify(body)],
      { stdio: ['ignore', 'ignore', 'inherit'] },
    )
    child.once('error', reject)
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`mosquitto_pub exited with ${code}`))))
  })
}

/** A status report of bat-01 with this battery level, taken now. */
const reportBattery = (battery_pct) =>
  publish(`corvane/cameras/${CAMERA}/status`, {
    camera_id: CAMERA,
    timestamp: new Date().toISOString(),
    battery_pct,
    video_remaining_sec: 7200,
    recording: false,
    mode: 'video',
    resolution: '4K',
    fps: 30,
    online: true,
  })

async function assertNoViolations(target, what) {
  const found = await axeViolations(target)
  report.push(`axe-core, ${what}: ${found.length} violations${found.map((v) => ` ${v.id}×${v.count}`).join('')}`)
  assert.deepEqual(found, [], `${what}: ${JSON.stringify(found, null, 1)}`)
}

/** Skips the test when the hub has no alerts. */
const needsAlerts = (t) => (rig ? false : (t.skip('the hub has no /api/v1/alerts'), true))

before(async () => {
  const broker = await startBroker('alerts-broker')
  stoppers.push(broker)
  const hub = await startHub('alerts-hub', '', broker.port)
  stoppers.push(hub)
  if ((await fetch(`${hub.baseUrl}/api/v1/alerts`)).status === 404) return
  rig = { broker, hub }
  const registered = await api('/cameras', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ camera_id: CAMERA, friendly_name: NAME }),
  })
  assert.equal(registered.status, 201)
  await publish(`corvane/cameras/${CAMERA}/heartbeat`, { camera_id: CAMERA })
  heartbeats = setInterval(() => void publish(`corvane/cameras/${CAMERA}/heartbeat`, { camera_id: CAMERA }).catch(() => {}), 5000)
  await reportBattery(80)

  context = await launchBrowser()
  context.setDefaultTimeout(20_000)
  page = await openPage(context)
  await page.goto(hub.baseUrl)
  await card(page, CAMERA).getByText('80%', { exact: true }).waitFor({ timeout: 60_000 })
}, { timeout: 120_000 })

after(async () => {
  clearInterval(heartbeats)
  if (report.length) appendFileSync(join(env.artifacts, 'e2e-report.txt'), report.join('\n') + '\n')
  await context?.close()
  for (const s of stoppers.reverse()) await s.stop()
})

describe('alerts', () => {
  test('a battery running down raises a warning, then turns it critical in place: a red bell, the panel and the card show it', { timeout: 120_000 }, async (t) => {
    if (needsAlerts(t)) return
    assert.equal(await bell().getAttribute('aria-label'), 'No active alerts')
    assert.deepEqual(await activeAlerts(), [])

    await reportBattery(12)
    await eventually(async () => assert.equal(await bell().getAttribute('aria-label'), '1 active alert'), 30_000)
    assert.equal(await bell().getAttribute('data-severity'), 'warning')
    const [warning] = await activeAlerts()
    assert.equal(warning.kind, 'battery_low')
    assert.equal(warning.severity, 'warning')

    await reportBattery(4)
    await eventually(async () => assert.equal(await bell().getAttribute('data-severity'), 'critical'), 30_000)
    assert.equal(await bell().getAttribute('aria-label'), '1 active alert')
    const [critical] = await activeAlerts()
    assert.equal(critical.id, warning.id, 'the same alert, become critical')
    assert.equal(critical.severity, 'critical')
    assert.equal(critical.camera_id, CAMERA)

    const note = card(page, CAMERA).getByTitle(`Critical: ${critical.message}`)
    await note.waitFor()
    assert.equal(await note.getAttribute('data-severity'), 'critical')
    await page.evaluate(() => document.fonts.ready)
    await shot(page.locator('header'), 'alerts-bell.png')
    await shot(card(page, CAMERA), 'alerts-card.png')
    await assertNoViolations(page, 'a critical alert on the bell and the card, 1280 px')

    await bell().click()
    const item = panel().getByRole('listitem').filter({ hasText: CAMERA })
    await item.waitFor()
    const text = await item.innerText()
    assert.match(text, /Critical/)
    assert.match(text, new RegExp(NAME))
    assert.ok(text.includes(critical.message), text)
    assert.match(text, /raised (just now|\d+s ago|\d+m ago)/)
    await shot(panel(), 'alerts-panel.png')
    await assertNoViolations(page, 'the alerts panel')
  })

  test('Acknowledge marks the alert acknowledged; it stays until the battery is charged past the threshold, then clears', { timeout: 120_000 }, async (t) => {
    if (needsAlerts(t)) return
    const item = panel().getByRole('listitem').filter({ hasText: CAMERA })
    await item.getByRole('button', { name: new RegExp(`^Acknowledge ${NAME}`) }).click()
    await item.getByText('Acknowledged', { exact: true }).waitFor()
    assert.equal(await item.getByRole('button', { name: /^Acknowledge/ }).count(), 0)
    const [acked] = await activeAlerts()
    assert.notEqual(acked.acked_at, null)
    assert.match(acked.acked_by ?? '', /127\.0\.0\.1/)
    await shot(panel(), 'alerts-acknowledged.png')

    await page.keyboard.press('Escape')
    await panel().waitFor({ state: 'detached' })
    assert.equal(await bell().getAttribute('aria-label'), '1 active alert')

    // Back over the threshold, but not by the 5 points that clear it: still active.
    await reportBattery(18)
    await card(page, CAMERA).getByText('18%', { exact: true }).waitFor()
    assert.equal((await activeAlerts()).length, 1)
    await reportBattery(40)
    await eventually(async () => assert.equal(await bell().getAttribute('aria-label'), 'No active alerts'), 30_000)
    assert.equal(await card(page, CAMERA).locator('[data-severity]').count(), 0)
    await card(page, CAMERA).getByText('4K · 30 FPS').waitFor()
    assert.deepEqual(await activeAlerts(), [])
  })

  test('no page raised a script error', (t) => {
    if (needsAlerts(t)) return
    assert.deepEqual(page.errors, [])
  })
})
