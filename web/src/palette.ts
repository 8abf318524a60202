import type { BatteryLevel, CardHealth, VideoLevel } from './format'

// Whole class names only, so that the stylesheet build finds every one of them.

export const batteryTextClass: Record<BatteryLevel, string> = {
  good: 'text-success',
  low: 'text-warning',
  critical: 'text-danger-text',
  none: 'text-dark-300',
}

export const batteryBarClass: Record<BatteryLevel, string> = {
  good: 'bg-success',
  low: 'bg-warning',
  critical: 'bg-danger',
  none: 'bg-dark-600',
}

/** Remaining video takes the battery's colours, so low storage reads the same way. */
export const videoTextClass: Record<VideoLevel, string> = batteryTextClass

export const healthEdgeClass: Record<CardHealth, string> = {
  good: 'border-l-success',
  warning: 'border-l-warning',
  critical: 'border-l-danger',
  // Offline is not "worse battery": a grey edge, with the dimmed card and the Offline tag.
  offline: 'border-l-dark-400',
}

export type Tone = 'success' | 'warning' | 'danger'

/** Tags and badges: the status colour on the same colour at 15%. */
export const toneClass: Record<Tone, string> = {
  success: 'text-success bg-success/15',
  warning: 'text-warning bg-warning/15',
  danger: 'text-danger-text bg-danger/15',
}

/** Command buttons: the status colour on 20%, 30% under the pointer. */
export const commandButtonClass: Record<'success' | 'danger', string> = {
  success: 'text-success bg-success/20 hover:bg-success/30',
  danger: 'text-danger-text bg-danger/20 hover:bg-danger/30',
}

/** Header, banner, main area and footer share one centred column. */
export const pageColumn = 'mx-auto w-full max-w-7xl px-4 sm:px-6 lg:px-8'
