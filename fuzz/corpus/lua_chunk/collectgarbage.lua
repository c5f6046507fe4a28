local keep = {}
for i = 1, 300 do
  keep[i % 7] = HudComponent(i, i, i)
  keep[i % 5] = entt.registry.new():runtime_view(HealthComponent)
  if i % 50 == 0 then collectgarbage('step', 0) end
end
collectgarbage('collect')
setmetatable({}, {__gc = function() error('late') end})
print(pcall(collectgarbage))
return collectgarbage('count') > 0
