"""Stand-in for the sibling package, for the scorer-registration tests only."""
