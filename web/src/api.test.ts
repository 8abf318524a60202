import { beforeEach, describe, expect, it, vi } from 'vitest'
import { getCameraDetail, getCameras, startRecording, stopRecording } from './api'
import { camera, jsonResponse } from './test/fixtures'

describe('api', () => {
  const fetchMock = vi.fn<typeof fetch>()
  beforeEach(() => {
    fetchMock.mockReset()
    vi.stubGlobal('fetch', fetchMock)
  })

  it.each([
    ['getCameras', () => getCameras(), '/api/v1/cameras', 'GET'],
    ['getCameraDetail', () => getCameraDetail('cam-01'), '/api/v1/cameras/cam-01', 'GET'],
    ['startRecording', () => startRecording('cam-01'), '/api/v1/cameras/cam-01/start', 'POST'],
    ['stopRecording', () => stopRecording('cam-01'), '/api/v1/cameras/cam-01/stop', 'POST'],
    // Ids go into the path unescaped.
    ['an id with a space', () => startRecording('cam 1'), '/api/v1/cameras/cam 1/start', 'POST'],
  ])('%s calls %s %s with only a JSON content type', async (_, call, url, method) => {
    fetchMock.mockResolvedValue(jsonResponse({ ok: true }))
    await call()
    expect(fetchMock).toHaveBeenCalledExactlyOnceWith(url, {
      method,
      headers: { 'Content-Type': 'application/json' },
    })
  })

  it('returns the decoded body', async () => {
    const list = [camera('a'), camera('b')]
    fetchMock.mockResolvedValue(jsonResponse(list))
    await expect(getCameras()).resolves.toEqual(list)
  })

  it.each([
    [502, 'Bad Gateway', 'API error: 502 Bad Gateway'],
    [404, 'Not Found', 'API error: 404 Not Found'],
    [401, 'Unauthorized', 'API error: 401 Unauthorized'],
  ])('fails on status %s with "%s" without reading the error body', async (status, statusText, want) => {
    fetchMock.mockResolvedValue(jsonResponse({ error: 'camera not found', code: status }, status, statusText))
    await expect(startRecording('cam-01')).rejects.toThrow(want)
  })

  it('fails when a success answer is not JSON', async () => {
    fetchMock.mockResolvedValue(new Response('<html>', { status: 200 }))
    await expect(getCameras()).rejects.toThrow()
  })

  it('passes a network failure on', async () => {
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'))
    await expect(stopRecording('cam-01')).rejects.toThrow('Failed to fetch')
  })
})
