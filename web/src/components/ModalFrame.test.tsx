import { render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { ModalFrame } from './ModalFrame'

function renderFrame(alert: boolean) {
  const onClose = vi.fn()
  render(
    <ModalFrame label="Frame" onClose={onClose} alert={alert} className="" backdropTestId="backdrop">
      <p>Inside</p>
      <button type="button">Act</button>
    </ModalFrame>,
  )
  return onClose
}

describe('ModalFrame', () => {
  it.each([
    ['a dialog closes on a click beside it', false, 'dialog', 1],
    ['an alert waits for an answer', true, 'alertdialog', 0],
  ])('%s', async (_, alert, role, backdropCloses) => {
    const onClose = renderFrame(alert)
    const panel = screen.getByRole(role, { name: 'Frame' })
    expect(panel).toHaveAttribute('aria-modal', 'true')
    expect(screen.getByRole('button', { name: 'Act' })).toHaveFocus()

    await userEvent.click(screen.getByText('Inside'))
    await userEvent.click(panel)
    expect(onClose).not.toHaveBeenCalled()
    await userEvent.click(screen.getByTestId('backdrop'))
    expect(onClose).toHaveBeenCalledTimes(backdropCloses)
    await userEvent.keyboard('{Escape}')
    expect(onClose).toHaveBeenCalledTimes(backdropCloses + 1)
  })
})
