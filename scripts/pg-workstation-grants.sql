-- The rights of the workstations' role on every database catalogued on this server database:
-- what a fix needs (read every file, rewrite retention codes, record the history) and nothing
-- more. Run it as the owner role (the one that ran zelio create and zelio copy), after every
-- zelio create or zelio copy, naming the workstations' role:
--
--   psql -X -v ON_ERROR_STOP=1 -c "SET zelio.workstation_role = 'zelio_fix'" \
--        -f pg-workstation-grants.sql
--
-- Run again, it grants what is there again and changes nothing else.
DO $grants$
DECLARE
    fix text := current_setting('zelio.workstation_role');
    s name;
BEGIN
    IF fix IS NULL OR fix = '' THEN
        RAISE EXCEPTION 'SET zelio.workstation_role = ''ROLE'' first';
    END IF;
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I', current_database(), fix);
    EXECUTE format('GRANT USAGE ON SCHEMA public TO %I', fix);
    EXECUTE format('GRANT SELECT ON public.zelio_databases TO %I', fix);
    FOR s IN SELECT schema FROM public.zelio_databases LOOP
        EXECUTE format('GRANT USAGE ON SCHEMA %I TO %I', s, fix);
        EXECUTE format('GRANT SELECT ON ALL TABLES IN SCHEMA %I TO %I', s, fix);
        -- The fix rewrites retention codes and no other file.
        EXECUTE format('GRANT UPDATE ON %I."CODE" TO %I', s, fix);
        -- Each rewrite stores its history row, in the same transaction.
        EXECUTE format('GRANT INSERT ON %I.zelio_history_sessions, %I.zelio_history_rewrites TO %I',
                       s, s, fix);
        EXECUTE format('GRANT USAGE ON SEQUENCE %I.zelio_history_session_ids TO %I', s, fix);
    END LOOP;
END
$grants$;
