import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ApiError, getCameraDetail, getCameras, getHubState, isBrokerDown, startRecording, stopRecording } from './api'
import { authState, forgetKey, KEY_STORAGE, resetAuth, saveKey } from './auth'
import { camera, jsonResponse } from './test/fixtures'

describe('api', () => {
  const fetchMock = vi.fn<typeof fetch>()
  beforeEach(() => {
    fetchMock.mockReset()
    vi.stubGlobal('fetch', fetchMock)
    localStorage.clear()
    resetAuth()
  })

  it.each([
    ['getCameras', () => getCameras(), '/api/v1/cameras', 'GET'],
    ['getCameraDetail', () => getCameraDetail('cam-01'), '/api/v1/cameras/cam-01', 'GET'],
    ['startRecording', () => startRecording('cam-01'), '/api/v1/cameras/cam-01/start', 'POST'],
    ['stopRecording', () => stopRecording('cam-01'), '/api/v1/cameras/cam-01/stop', 'POST'],
    // Each id is one encoded path segment, whatever it holds.
    ['an id with a colon', () => startRecording('c:1'), '/api/v1/cameras/c%3A1/start', 'POST'],
    ['an id with a space', () => stopRecording('a b'), '/api/v1/cameras/a%20b/stop', 'POST'],
    ['an id with a question mark', () => getCameraDetail('x?y'), '/api/v1/cameras/x%3Fy', 'GET'],
    ['an id with a percent sign', () => getCameraDetail('50%'), '/api/v1/cameras/50%25', 'GET'],
    ['an id with a slash', () => startRecording('a/b'), '/api/v1/cameras/a%2Fb/start', 'POST'],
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
    ['the hub\'s error with its details', 502, { error: 'failed to send command', code: 502, details: 'broker not connected' }, 'failed to send command: broker not connected'],
    ['the hub\'s error without details', 404, { error: 'camera not found', code: 404 }, 'camera not found'],
    ['the status when the body has no error text', 502, { code: 502 }, 'API error: 502 Bad Gateway'],
    ['the status when the body is not JSON', 404, '404 page not found', 'API error: 404 Bad Gateway'],
    ['that a key is needed on 401', 401, { error: 'unauthorized' }, 'API key required'],
  ])('fails with %s', async (_, status, body, want) => {
    const response =
      typeof body === 'string'
        ? new Response(body, { status, statusText: 'Bad Gateway' })
        : jsonResponse(body, status, 'Bad Gateway')
    fetchMock.mockResolvedValue(response)
    const error = await startRecording('cam-01').catch((e: unknown) => e)
    expect(error).toBeInstanceOf(ApiError)
    expect((error as ApiError).message).toBe(want)
    expect((error as ApiError).status).toBe(status)
  })

  it.each([
    ['kept from X-Error-Kind', { 'X-Error-Kind': 'broker_not_connected' }, 'broker_not_connected', true],
    ['null without the header', {}, null, false],
  ])('the error kind is %s', async (_, headers, kind, brokerDown) => {
    fetchMock.mockResolvedValue(
      new Response(JSON.stringify({ error: 'failed to send command', code: 502 }), { status: 502, headers }),
    )
    const error = await startRecording('cam-01').catch((e: unknown) => e)
    expect((error as ApiError).kind).toBe(kind)
    expect(isBrokerDown(error)).toBe(brokerDown)
  })

  it('fails when a success answer is not JSON', async () => {
    fetchMock.mockResolvedValue(new Response('<html>', { status: 200 }))
    await expect(getCameras()).rejects.toThrow()
  })

  it('says the hub is not reachable when the request cannot be made', async () => {
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'))
    const error = await stopRecording('cam-01').catch((e: unknown) => e)
    expect(error).toEqual(expect.objectContaining({ status: 0, message: 'hub not reachable' }))
  })

  describe('hub state', () => {
    it('is null from a hub that does not offer it', async () => {
      fetchMock.mockResolvedValue(new Response('404 page not found', { status: 404 }))
      await expect(getHubState()).resolves.toBeNull()
    })

    it('fails on other errors', async () => {
      fetchMock.mockResolvedValue(jsonResponse({ error: 'internal' }, 500))
      await expect(getHubState()).rejects.toThrow('internal')
    })
  })
})

describe('API key', () => {
  const fetchMock = vi.fn<typeof fetch>()
  beforeEach(() => {
    fetchMock.mockReset()
    vi.stubGlobal('fetch', fetchMock)
    localStorage.clear()
    resetAuth()
  })
  const sentHeaders = () => fetchMock.mock.calls.at(-1)?.[1]?.headers

  it('is kept in local storage, sent as X-API-Key, and gone after forgetting it', async () => {
    fetchMock.mockImplementation(async () => jsonResponse([]))
    saveKey('  s3cret ')
    expect(localStorage.getItem(KEY_STORAGE)).toBe('s3cret')
    await getCameras()
    expect(sentHeaders()).toEqual({ 'Content-Type': 'application/json', 'X-API-Key': 's3cret' })

    // A new page load finds it.
    resetAuth()
    expect(authState().key).toBe('s3cret')

    forgetKey()
    expect(localStorage.getItem(KEY_STORAGE)).toBeNull()
    await getCameras()
    expect(sentHeaders()).toEqual({ 'Content-Type': 'application/json' })
  })

  it.each([
    { sent: 'no key', key: null, status: 401, want: 'needed' },
    { sent: 'a wrong key', key: 'wrong', status: 401, want: 'rejected' },
    { sent: 'the right key', key: 'right', status: 200, want: 'open' },
  ])('with $sent the hub answering $status leaves the page "$want"', async ({ key, status, want }) => {
    if (key) saveKey(key)
    fetchMock.mockResolvedValue(jsonResponse(status === 200 ? [] : { error: 'unauthorized' }, status))
    await getCameras().catch(() => {})
    expect(authState().status).toBe(want)
  })

  it('a refusal of a key the page no longer holds does not mark the new one wrong', async () => {
    saveKey('old')
    let answer!: (r: Response) => void
    fetchMock.mockReturnValue(new Promise((r) => (answer = r)))
    const call = getCameras().catch(() => {})
    saveKey('new')
    answer(jsonResponse({ error: 'unauthorized' }, 401))
    await call
    expect(authState()).toEqual({ key: 'new', status: 'open' })
  })

  it('a request that goes through with a key clears an earlier refusal', async () => {
    saveKey('k')
    fetchMock.mockResolvedValueOnce(jsonResponse({ error: 'unauthorized' }, 401))
    await getCameras().catch(() => {})
    expect(authState().status).toBe('rejected')
    fetchMock.mockResolvedValueOnce(jsonResponse([]))
    await getCameras()
    expect(authState().status).toBe('open')
  })
})
