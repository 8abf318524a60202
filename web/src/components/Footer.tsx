import { pageColumn } from '../palette'

export function Footer() {
  return (
    <footer className="border-t border-dark-700 bg-dark-800/30">
      <p className={`${pageColumn} py-4 text-center text-xs text-dark-300`}>
        Corvane v0.1.0 — Multi-Camera Remote Monitoring System
      </p>
    </footer>
  )
}
