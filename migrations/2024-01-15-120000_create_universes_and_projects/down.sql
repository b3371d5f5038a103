DROP TABLE projects;
DROP TABLE universes;
