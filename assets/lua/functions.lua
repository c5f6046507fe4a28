-- Functions the artifact effects call. An effect runs with the global `entity`
-- set to the entity that picked the artifact up.

-- Adds ammunition to every weapon of the given template on the collector.
-- Unlimited weapons (negative ammunition) stay unlimited.
function addWeaponAmmoForEntity(templateId, amount)
    if entity == nil or not registry:has(entity, WeaponsComponent) then
        return
    end
    local weapons = registry:get(entity, WeaponsComponent).weapons
    for i = 1, #weapons do
        local weapon = weapons[i]
        if weapon:template().id == templateId and weapon.ammo >= 0 then
            weapon.ammo = weapon.ammo + amount
        end
    end
end

-- Makes the collector ignore all damage from now on.
function godModeForEntity()
    if entity == nil or not registry:has(entity, HealthComponent) then
        return
    end
    registry:get(entity, HealthComponent).invincible = true
end
