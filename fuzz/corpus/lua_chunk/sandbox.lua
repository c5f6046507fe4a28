print(pcall(require, 'registry'), pcall(require, 'evil'), package.cpath, package.loadlib)
print(load('return 1'), load('\27Lua'), pcall(loadfile, 'assets/lua/functions.lua'))
print(pcall(loadLevel, 'level1'), _G['klav.default.message_handler']('x'))
return select('#', HealthComponent('5\0x'))
