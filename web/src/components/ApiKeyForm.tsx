import { KeyRound } from 'lucide-react'
import { useState } from 'react'

/**
 * Asks for the hub's API key after the hub refused a request. `rejected`: the key the
 * page sent was wrong; `checking`: the hub has not judged the key just entered yet.
 */
export function ApiKeyForm({
  rejected,
  checking,
  onSubmit,
}: {
  rejected: boolean
  checking: boolean
  onSubmit(key: string): void
}) {
  const [key, setKey] = useState('')
  return (
    <form
      aria-label="API key"
      className="mx-auto flex max-w-md flex-col gap-3 rounded-xl border border-dark-600 bg-dark-800/60 px-6 py-8"
      onSubmit={(event) => {
        event.preventDefault()
        if (key.trim() !== '') onSubmit(key)
      }}
    >
      <div className="flex items-center gap-2">
        <KeyRound className="size-5 text-accent" aria-hidden="true" />
        <h2 className="text-lg font-semibold text-dark-200">API key required</h2>
      </div>
      <p className="text-sm text-dark-400">
        This hub only answers requests that carry its API key. The key is kept in this browser
        until you forget it.
      </p>
      {rejected && !checking && (
        <p role="alert" className="rounded-lg border border-danger/30 bg-danger/10 p-3 text-sm text-danger-text">
          The hub rejected this key. Check it and try again.
        </p>
      )}
      <label className="flex flex-col gap-1.5 text-xs font-medium text-dark-300">
        API key
        <input
          type="password"
          autoComplete="current-password"
          autoFocus
          value={key}
          onChange={(event) => setKey(event.target.value)}
          className="rounded-md border border-dark-600 bg-dark-900 px-3 py-2 font-mono text-sm text-dark-100 outline-none focus:border-accent"
        />
      </label>
      <button
        type="submit"
        disabled={key.trim() === '' || checking}
        className="self-start rounded-md bg-accent/20 px-3 py-1.5 text-xs font-medium text-accent transition-colors duration-150 hover:bg-accent/30 disabled:cursor-not-allowed disabled:opacity-50"
      >
        {checking ? 'Checking...' : 'Use key'}
      </button>
    </form>
  )
}
