local w = registry:get(0, WeaponsComponent)
local l = w.weapons
local first = l[1]
local m = registry:get(0, LocationComponent).globalTransform
registry:remove(0, WeaponsComponent)
registry:remove(0, LocationComponent)
print(pcall(function() return #l end), pcall(function() return first.ammo end))
print(pcall(function() LocationComponent().globalTransform = m end))
registry:emplace(0, WeaponsComponent())
return pcall(function() l:add(Weapon()) return #l end)
