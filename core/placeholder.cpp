// Keeps the game library non-empty until the systems land.
