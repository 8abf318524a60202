import { useEffect, useState } from 'react'

/** The current time in ms, renewed every `period` ms so that relative times move on by themselves. */
export function useNow(period = 5000): number {
  const [now, setNow] = useState(() => Date.now())
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), period)
    return () => clearInterval(timer)
  }, [period])
  return now
}
