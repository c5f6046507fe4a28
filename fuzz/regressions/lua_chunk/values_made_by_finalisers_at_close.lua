local r = entt.registry.new()
local e = r:create()
local n = r:emplace(e, NameComponent('victim'))
for i = 1, 2000 do
  setmetatable({}, {__gc = function() r:emplace(r:create(), NameComponent('grPhysicsComponentow')) end})
  n.name = i
end
do
  local A = entt.registry.new()
  local a = A:create()
  A:get(a, HealthComponent)
  setmetatable({}, {__gc = function() leaked = A:get(a, HealthComponent) end})
end
collectgarbageentityper = setmetatable({}, {__gc = function() pcall(registry.emplace, registry, 0, {type_id = NameComponent.type_id}) end})
return n.name, pcall(function() return leaked.health end)
