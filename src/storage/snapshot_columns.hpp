#pragma once
// The column list of the file's connections table (created with the
// schema, unused: the store holds the live snapshot in memory), which the
// tests' plain-statement reference also gives its own TEMP table.

#define PELVORN_CONNECTIONS_TABLE_COLUMNS \
  "(" \
  "id TEXT PRIMARY KEY NOT NULL, " \
  "timestamp INTEGER NOT NULL, " \
  "pid INTEGER NOT NULL, " \
  "process_name TEXT NOT NULL, " \
  "executable_path TEXT, " \
  "local_ip TEXT NOT NULL, " \
  "local_port INTEGER NOT NULL, " \
  "remote_ip TEXT NOT NULL, " \
  "remote_port INTEGER NOT NULL, " \
  "protocol TEXT NOT NULL, " \
  "direction TEXT NOT NULL, " \
  "bytes_sent INTEGER NOT NULL DEFAULT 0, " \
  "bytes_received INTEGER NOT NULL DEFAULT 0, " \
  "domain TEXT, " \
  "country TEXT, " \
  "threat_score INTEGER " \
  ")"
