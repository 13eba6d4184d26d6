// Keeps the library non-empty until the workers land.
