local l = registry:get(0, WeaponsComponent).weapons
l:add(Weapon())
l:insert(1, l[2])
l[#l + 1] = l[1]
for i, w in ipairs(l) do w.ammo = i end
local t = l[2]:template()
t.damage = 5
registry:get(0, WeaponsComponent).weapons = {l[3], Weapon(), l[1]}
addWeaponAmmoForEntity(2, 10)
godModeForEntity()
return #l, l:find(l[1]).ammo, l:index_of(l[2]), t.name, l:erase(1), l:size(), l:empty()
