"""The reference supervision server: agents enrol and report here, parents watch in a browser."""
