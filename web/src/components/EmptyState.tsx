import { Camera } from 'lucide-react'

export function EmptyState() {
  return (
    <div className="flex flex-col items-center rounded-xl border border-dashed border-dark-600 bg-dark-800/30 px-4 py-24 text-center">
      <Camera className="size-12 text-dark-500" aria-hidden="true" />
      <h2 className="mt-4 text-lg font-semibold text-dark-200">No Cameras Connected</h2>
      <p className="mt-2 max-w-sm text-sm text-dark-400">
        Waiting for camera nodes to connect. Ensure ESP32 bridges are powered on and connected to
        the network.
      </p>
    </div>
  )
}
