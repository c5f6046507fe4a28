local e = entity or 0
local h = registry:get(e, HealthComponent)
h.health = h.health - 1
h.invincible = 0
local hud = registry:get(e, HudComponent)
hud.fps = 60
hud.health = 'Health: ' .. h.health
return registry:get(e, 2940253397).health, registry:has(e, TimeComponent), registry:get(e, 7)
