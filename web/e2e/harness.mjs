// What the browser tests share: the environment scripts/test-e2e prepared,
// the browser, an MQTT listener on the command topics and extra camera nodes.
import { spawn } from 'node:child_process'
import { appendFileSync, mkdtempSync, openSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { connect, createServer } from 'node:net'
import { createInterface } from 'node:readline'
import { chromium } from 'playwright-core'

function required(name) {
  const value = process.env[name]
  if (!value) throw new Error(`${name} is not set: run the browser tests through scripts/test-e2e`)
  return value
}

export const env = {
  baseUrl: required('E2E_BASE_URL'),
  mqttPort: required('E2E_MQTT_PORT'),
  brokerPid: Number(required('E2E_BROKER_PID')),
  sim: required('E2E_SIM'),
  chromium: required('E2E_CHROMIUM'),
  work: required('E2E_WORK'),
  artifacts: required('E2E_ARTIFACTS'),
  dist: required('E2E_DIST'),
  silentSince: Number(required('E2E_SILENT_SINCE')),
  hub: required('E2E_HUB'),
}

// The script stops whatever is listed here, also when a test run dies.
function track(child) {
  appendFileSync(join(env.work, 'pids'), `${child.pid}\n`)
  return child
}

function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve()
  return new Promise((resolve) => {
    child.once('exit', resolve)
    child.kill('SIGTERM')
  })
}

/** Headless chromium with a fresh profile; close the returned context at the end. */
export async function launchBrowser() {
  const profile = mkdtempSync(join(env.work, 'chromium-'))
  return chromium.launchPersistentContext(profile, {
    executablePath: env.chromium,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  })
}

/**
 * Opens a page that remembers its uncaught script errors in `page.errors`.
 */
export async function openPage(context) {
  const page = await context.newPage()
  page.errors = []
  page.on('pageerror', (error) => page.errors.push(error.message))
  return page
}

/** The card of one camera, found by its id. */
export function card(page, cameraId) {
  return page.locator('article').filter({ has: page.getByText(cameraId, { exact: true }) })
}

/** The camera ids of the cards in grid order. */
export async function cardIds(page) {
  const texts = await page.locator('article').allInnerTexts()
  return texts.map((text) => /\b[a-z]+-\d{2}\b/.exec(text)?.[0])
}

/** Retries `check` until it stops throwing, for up to `timeout` ms; rethrows its last failure. */
export async function eventually(check, timeout = 15_000) {
  const deadline = Date.now() + timeout
  for (;;) {
    try {
      return await check()
    } catch (error) {
      if (Date.now() >= deadline) throw error
    }
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

/**
 * Listens on every camera's command topic with mosquitto_sub (on the test broker, or the
 * one at `port`) and keeps what arrives as { cameraId, command } in order.
 */
export async function listenForCommands(port = env.mqttPort) {
  // Line-buffered, or the lines would sit in mosquitto_sub's pipe buffer.
  const child = track(
    spawn(
      'stdbuf',
      ['-oL', 'mosquitto_sub', '-h', '127.0.0.1', '-p', String(port), '-t', 'corvane/cameras/+/command', '-v', '-d'],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    ),
  )
  const seen = []
  const waiters = new Set()
  let subscribed
  const ready = new Promise((resolve, reject) => {
    subscribed = resolve
    setTimeout(() => reject(new Error('mosquitto_sub did not subscribe within 15 s')), 15_000)
  })
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (line.includes('received SUBACK')) subscribed()
    const match = /^corvane\/cameras\/([^/]+)\/command (.*)$/.exec(line)
    if (!match) return
    let command
    try {
      command = JSON.parse(match[2]).command
    } catch {
      command = match[2]
    }
    seen.push({ cameraId: match[1], command })
    for (const check of waiters) check()
  })
  await ready

  return {
    seen,
    /** Forgets what arrived so far. */
    clear() {
      seen.length = 0
    },
    /** Resolves once `predicate(seen)` holds; rejects after `timeout` ms with what arrived. */
    waitUntil(predicate, timeout = 15_000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          if (!predicate(seen)) return
          clearTimeout(timer)
          waiters.delete(check)
          resolve(seen)
        }
        const timer = setTimeout(() => {
          waiters.delete(check)
          reject(new Error(`commands seen so far: ${JSON.stringify(seen)}`))
        }, timeout)
        waiters.add(check)
        check()
      })
    },
    close: () => stop(child),
  }
}

/** Starts more simulated nodes on the test broker; `stop()` disconnects them. */
export function startNodes(...args) {
  return startNodesOn(env.mqttPort, ...args)
}

/** Starts simulated nodes on the broker at `port`. */
export function startNodesOn(port, ...args) {
  const child = track(
    spawn(env.sim, ['--broker', `127.0.0.1:${port}`, ...args], {
      stdio: ['ignore', 'ignore', 'ignore'],
    }),
  )
  return { stop: () => stop(child) }
}

/** A free loopback port, as the kernel hands it out. */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

/**
 * Starts one more hub on the test broker in its own folder, with the given config lines
 * added (for example `api_key: "..."`). `stop()` ends it; `start()` brings it back on the
 * same port with the same database.
 */
export async function startHub(name, extraConfig = '', mqttPort = env.mqttPort) {
  const dir = mkdtempSync(join(env.work, `${name}-`))
  const port = await freePort()
  writeFileSync(
    join(dir, 'config.yaml'),
    `port: "${port}"\ndb_path: hub.db\n${extraConfig}mqtt:\n  broker: 127.0.0.1:${mqttPort}\n  client_id: corvane-${name}\n`,
  )
  const baseUrl = `http://127.0.0.1:${port}`
  let child = null
  const hub = {
    baseUrl,
    async start() {
      const log = openSync(join(env.work, `${name}.log`), 'a')
      child = track(spawn(env.hub, [], { cwd: dir, stdio: ['ignore', log, log] }))
      await eventually(async () => {
        if (child.exitCode !== null) throw new Error(`${name} exited with ${child.exitCode}`)
        const res = await fetch(`${baseUrl}/health`)
        if (!res.ok) throw new Error(`${name}: /health answered ${res.status}`)
      }, 60_000)
    },
    stop: () => (child ? stop(child) : Promise.resolve()),
  }
  await hub.start()
  return hub
}

/**
 * Starts a broker of its own on a free loopback port, for a rig that the shared hub must
 * not see; `stop()` ends it.
 */
export async function startBroker(name) {
  const port = await freePort()
  const conf = join(env.work, `${name}.conf`)
  writeFileSync(conf, `listener ${port} 127.0.0.1\nallow_anonymous true\n`)
  const log = openSync(join(env.work, `${name}.log`), 'a')
  const child = track(spawn('mosquitto', ['-c', conf], { stdio: ['ignore', log, log] }))
  await eventually(
    () =>
      new Promise((resolve, reject) => {
        const socket = connect(port, '127.0.0.1', () => {
          socket.end()
          resolve()
        })
        socket.once('error', reject)
      }),
    10_000,
  )
  return { port, stop: () => stop(child) }
}

/** Runs axe-core (from npm) in the page; answers its violations, each with the nodes it names. */
export async function axeViolations(target) {
  if (!(await target.evaluate(() => 'axe' in window))) {
    await target.addScriptTag({ path: createRequire(import.meta.url).resolve('axe-core/axe.min.js') })
  }
  return target.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] })
    return result.violations.map((v) => ({
      id: v.id,
      help: v.help,
      nodes: v.nodes.slice(0, 5).map((n) => `${n.target.join(' ')}: ${n.failureSummary}`),
      count: v.nodes.length,
    }))
  })
}

/** Stops the test broker for good. */
export function stopBroker() {
  try {
    process.kill(env.brokerPid, 'SIGTERM')
  } catch {
    // already gone
  }
}
