// Placeholder source for a core library whose folder has no sources yet.
