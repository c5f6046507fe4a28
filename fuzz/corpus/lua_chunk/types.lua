local values = {HealthComponent(1), LocationComponent(), RenderComponent(nil), PhysicsComponent(),
  WeaponTemplate(), Weapon(), WeaponsComponent(), ScoreComponent('5\0x'), CollisionComponent(1, 257, 511),
  PlayerComponent(1, 2), TargetComponent(), NameComponent(42), TimeComponent(3, 0.5), ArtifactComponent(2.5),
  HudComponent(1, 800, 600)}
local e = registry:create()
for _, v in ipairs(values) do
  local ref = registry:emplace(e, v)
  print(v:type_id(), ref.type_id(), registry:has(e, v.type_id()), getmetatable(v))
end
function HealthComponent.doubled(self) return self.health * 2 end
return registry:get(e, HealthComponent):doubled(), HealthComponent.new().health, pcall(HealthComponent)
