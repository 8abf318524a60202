import type { Alert } from './types'

/** Where the operator's choice of browser notifications is kept ('on' when wanted). */
export const NOTIFY_KEY = 'corvane.alertNotifications'

/** What the browser allows: the Notification API's permission, or 'unsupported' without it. */
export type NotifyPermission = 'unsupported' | 'default' | 'granted' | 'denied'

export function notifyPermission(): NotifyPermission {
  return typeof Notification === 'undefined' ? 'unsupported' : Notification.permission
}

function storedChoice(): boolean {
  try {
    return localStorage.getItem(NOTIFY_KEY) === 'on'
  } catch {
    return false
  }
}

function keepChoice(on: boolean) {
  try {
    if (on) localStorage.setItem(NOTIFY_KEY, 'on')
    else localStorage.removeItem(NOTIFY_KEY)
  } catch {
    // Storage refused (private mode): the choice lasts as long as the page.
  }
}

let wanted: boolean | null = null

/** Whether the operator asked for notifications (and the browser still allows them). */
export function notifyWanted(): boolean {
  wanted ??= storedChoice()
  return wanted && notifyPermission() === 'granted'
}

/**
 * Turns notifications on: the browser asks the operator for permission now, and only now.
 * Kept on only when granted; answers what the browser allows.
 */
export async function enableNotify(): Promise<NotifyPermission> {
  let permission = notifyPermission()
  if (permission === 'default') permission = await Notification.requestPermission()
  wanted = permission === 'granted'
  keepChoice(wanted)
  return permission
}

export function disableNotify() {
  wanted = false
  keepChoice(false)
}

/** Forgets the choice read from storage (tests, a new page). */
export function resetNotify() {
  wanted = null
}

/**
 * Shows a critical alert as a system notification while the page is in the background
 * and the operator asked for them. A click brings the page forward; one notification per
 * alert, a later one for the same alert replacing it.
 */
export function notifyAlert(alert: Alert, where: string): void {
  if (alert.severity !== 'critical' || alert.cleared_at !== null || !document.hidden || !notifyWanted()) return
  try {
    const notice = new Notification(`Critical: ${where}`, { body: alert.message, tag: `corvane-alert-${alert.id}` })
    notice.onclick = () => {
      window.focus()
      notice.close()
    }
  } catch {
    // Some browsers only notify from a service worker; the bell still shows the alert.
  }
}
