-- wrk script: GET /api/v1/cameras/{id} for a camera picked at random from
-- the ids file that `bench_api build` wrote (cameras with samples).
local ids = {}
local path = os.getenv("BENCH_API_IDS")
local file = path and io.open(path, "r")
if file then
  for line in file:lines() do
    if line ~= "" then ids[#ids + 1] = line end
  end
  file:close()
end
if #ids == 0 then error("no camera ids: set BENCH_API_IDS to the ids file") end

math.randomseed(os.time())

request = function()
  return wrk.format("GET", "/api/v1/cameras/" .. ids[math.random(#ids)])
end
