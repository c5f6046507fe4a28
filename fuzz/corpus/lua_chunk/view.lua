local v = registry:runtime_view(HealthComponent, ScoreComponent, HealthComponent)
local seen = ''
v:each(function(e) seen = seen .. e .. ' ' registry:remove(e, ScoreComponent) end)
registry:orphans(function(e) registry:destroy(e) end)
return seen, v:size_hint(), v:contains(2), registry:runtime_view({type_id = function() return '5\0' end}):size_hint()
