import { render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { DownloadButton } from './DownloadButton'

describe('DownloadButton', () => {
  it('takes no second click while a download runs, and takes one again after it failed', async () => {
    let answer: (response: Response) => void = () => {}
    const fetchMock = vi.fn<typeof fetch>(() => new Promise((resolve) => (answer = resolve)))
    vi.stubGlobal('fetch', fetchMock)
    const onStart = vi.fn()
    const onError = vi.fn()
    render(<DownloadButton path="/takes/3.csv" fileName="take-3.csv" onStart={onStart} onError={onError} />)
    const button = screen.getByRole('button', { name: 'Download CSV' })

    await userEvent.click(button)
    expect(button).toBeDisabled()
    await userEvent.click(button)
    expect(fetchMock).toHaveBeenCalledOnce()
    expect(onStart).toHaveBeenCalledOnce()

    answer(new Response('', { status: 503, statusText: 'Service Unavailable' }))
    await waitFor(() => expect(button).toBeEnabled())
    expect(onError).toHaveBeenCalledWith('Download failed: 503 Service Unavailable')
    await userEvent.click(button)
    expect(fetchMock).toHaveBeenCalledTimes(2)
  })
})
