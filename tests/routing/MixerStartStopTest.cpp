// Placeholder: filled in by the routing tests.
