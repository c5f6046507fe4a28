local r = entt.registry.new()
local a, b, c = r:create(), r:create(), r:create()
r:destroy(b)
return r:size(), r:alive(), r:valid(b), r:current(b), r:create(), entt.registry.entity(a + 2^20), entt.registry.version(r:create())
