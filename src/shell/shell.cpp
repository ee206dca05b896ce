// The window shell: placeholder until the spine lands.
